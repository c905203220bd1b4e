/*
 * Builds the text pieces of the log: the time that starts a line, the date used in file names, and
 * fields made harmless for a tab-separated line. The functions share only constant tables and keep
 * no state between calls.
 */
#include "foundation/log_format.h"

#include <cstdio>
#include <iterator>

#include "platform/local_time.h"

namespace kelvane {

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string LogTimeText(std::chrono::system_clock::time_point when) {
    LocalTimeParts local = ToLocalTime(when);
    const int fields[] = {local.month, local.day, local.year % 100, local.hour, local.minute, local.second};
    // Every log line starts with this text: two digits a field are put down directly, without printf.
    std::string text = "00/00/00 00:00:00";
    // Field i starts at position i * 3, since each takes two digits and a separator. Minute 5 is
    // field 4 and puts 0 and 5 at positions 12 and 13.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // A value that two digits cannot hold abandons the template, and all six fields are
        // formatted afresh. Six 32-bit values of up to 11 characters, five separators and the
        // terminator need 72 of the 80 bytes.
        if (fields[i] < 0 || fields[i] > 99) {
            char buffer[80];
            std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d", fields[0], fields[1],
                          fields[2], fields[3], fields[4], fields[5]);
            return buffer;
        }
        text[i * 3] = static_cast<char>('0' + fields[i] / 10);
        text[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    return text;
}

std::string LogFileDateText(std::chrono::system_clock::time_point when) {
    LocalTimeParts local = ToLocalTime(when);
    char buffer[16];
    // Months count from 1, so March, 3, takes index 2.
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
                // The cast matters where char is signed: a byte such as 0xE9 would be negative and
                // be escaped as a control. As it is, bytes from 0x80 up pass unchanged, which
                // keeps UTF-8 text whole.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    // ESC and its kin would drive the terminal of whoever reads the log.
                    escaped += kHexEscape;
                    // High half first, then low: ESC, 0x1B, gives the digits 1 and B.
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
