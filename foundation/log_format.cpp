#include "foundation/log_format.h"

#include <cstdio>

#include "platform/local_time.h"

namespace kelvane {

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string LogTimeText(std::chrono::system_clock::time_point when) {
    LocalTimeParts local = ToLocalTime(when);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d", local.month, local.day,
                  local.year % 100, local.hour, local.minute, local.second);
    return buffer;
}

std::string LogFileDateText(std::chrono::system_clock::time_point when) {
    LocalTimeParts local = ToLocalTime(when);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d%s%02d", local.day, kMonthNames[(local.month - 1) % 12],
                  local.year % 100);
    return buffer;
}

std::string EscapeLogField(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\r':
                escaped += "\\r";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace kelvane
