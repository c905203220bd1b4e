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

namespace {

constexpr const char* kHexEscape = "\\x";
constexpr const char* kHexDigits = "0123456789ABCDEF";

}  // namespace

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
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    // ESC and its kin would drive the terminal of whoever reads the log.
                    escaped += kHexEscape;
                    escaped += kHexDigits[static_cast<unsigned char>(c) >> 4];
                    escaped += kHexDigits[c & 0xF];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

}  // namespace kelvane
