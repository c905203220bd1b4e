#pragma once
// The dates of HTTP headers ("Last-Modified", "Expires", "If-Modified-Since" ...) in their three
// forms: RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), asctime ("Sun Nov  6 08:49:37 1994") and
// RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT"). The time is taken as a local time, as the gateway
// writes its own header times from local times, so that the two agree within the cache.
// Nothing here throws; any thread may call.

#include <chrono>
#include <string>
#include <string_view>

namespace kelvane {

// 1 to 12 for the English month names "jan" to "dec" (any case), whatever the locale; 0 for any
// other text.
int MonthFromName(std::string_view name);

// The instant of `text`, the form chosen by its fourth character ("," RFC 1123, a space asctime,
// anything else RFC 850, whose two-digit year below 50 lies in 2000-2049, else in 1900-1999).
// False, `when` unchanged, unless year 1900-3000, month 1-12, day 1-31, hour 0-23, minute and
// second 0-59; the daylight-saving rule is the system's. In whole seconds, so that every one of those
// years is held (a nanosecond count would end in 2262).
bool ParseHTTPDate(std::string_view text, std::chrono::sys_seconds& when);

// "%a, %d %b %Y %H:%M:%S GMT" with the fields of `when` in local time (the inverse of
// ParseHTTPDate, as the cache writes the times it parsed) or, with `inGreenwichTime`, in UTC.
std::string FormatHTTPDate(std::chrono::sys_seconds when, bool inGreenwichTime);

}  // namespace kelvane
