#pragma once
// The shape of every log line: fields separated by TAB, the local time first, CR LF at the end. Log
// file names carry the date. The texts are the same whatever the locale. Any thread may call.

#include <chrono>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view kLogLineEnd = "\r\n";

// The local time of `when` as "%m/%d/%y %H:%M:%S" ("03/07/24 09:05:01").
std::string LogTimeText(std::chrono::system_clock::time_point when);

// The local date of `when` as "%d%b%y" with English month names ("07Mar24").
std::string LogFileDateText(std::chrono::system_clock::time_point when);

// `text` with CR, LF and TAB written as "\r", "\n" and "\t" and every other control byte (ESC, DEL
// ...) as "\xHH", so that text from outside can neither break a line, add a field nor drive the
// terminal that shows the log.
std::string EscapeLogField(std::string_view text);

}  // namespace kelvane
