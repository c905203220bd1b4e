#pragma once
// Local calendar time as the machine's time zone gives it (TZ, /etc/localtime).

#include <chrono>
#include <optional>

namespace kelvane {

struct LocalTimeParts {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    // Seconds to add to UTC to get this local time (east of Greenwich is positive).
    long utcOffsetSeconds = 0;
};

// The local time of the UTC instant `when`. Any thread may call it.
LocalTimeParts ToLocalTime(std::chrono::system_clock::time_point when);

// The UTC instant of the local calendar time `parts` (its millisecond and offset are not read); the
// system decides whether daylight-saving time holds then. Out-of-range fields carry over as the C
// library's mktime does. Nothing when the system cannot represent the time. In whole seconds, which
// hold every year a calendar names (a nanosecond count ends in 2262). Any thread may call it.
std::optional<std::chrono::sys_seconds> FromLocalTime(const LocalTimeParts& parts);

}  // namespace kelvane
