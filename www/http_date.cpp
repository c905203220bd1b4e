/*
 * Reads three textual date forms into a time point and writes one of them back. ParseHTTPDate
 * chooses a reader by the fourth character; each reader fills a LocalTimeParts and marks what it
 * could not read with values that IsValid refuses. This lets the readers go without error results
 * of their own, but their parts must pass IsValid before they are converted.
 */
#include "www/http_date.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "foundation/text_helpers.h"
#include "platform/local_time.h"

namespace kelvane {

namespace {

// Lower case, to match the lowered name in MonthFromName; the position plus one is the month
// number.
constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

// The field of `length` characters at `start`; shorter (or empty) where the text ends first.
std::string_view Field(std::string_view text, std::size_t start, std::size_t length) {
    return start < text.size() ? text.substr(start, length) : std::string_view{};
}

// The decimal number at the start of `field`, leading spaces skipped; -1 when no digit stands there.
int Number(std::string_view field) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') {
        ++at;
    }
    // The cast matters for bytes above 127: a negative char is not a valid argument for isdigit.
    if (at == field.size() || std::isdigit(static_cast<unsigned char>(field[at])) == 0) {
        return -1;
    }
    int value = 0;
    for (; at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])) != 0; ++at) {
        value = value * 10 + (field[at] - '0');
        // Stopping here also keeps value far from overflowing an int, however many digits follow.
        if (value > 100000) {
            return -1;  // no field of a date is that long
        }
    }
    return value;
}

// Reads the text in order, as the RFC 850 form's "day-month-year hour:minute:second".
class Cursor {
  public:
    explicit Cursor(std::string_view text) : m_Text(text) {}
    void SkipSpaces() {
        while (m_At < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_At])) != 0) {
            ++m_At;
        }
    }
    // Returns -1 without a digit, though the spaces before it are consumed even then.
    int ReadNumber() {
        SkipSpaces();
        const std::size_t start = m_At;
        while (m_At < m_Text.size() && std::isdigit(static_cast<unsigned char>(m_Text[m_At])) != 0) {
            ++m_At;
        }
        return m_At == start ? -1 : Number(m_Text.substr(start, m_At - start));
    }
    std::string_view ReadLetters() {
        const std::size_t start = m_At;
        while (m_At < m_Text.size() && std::isalpha(static_cast<unsigned char>(m_Text[m_At])) != 0) {
            ++m_At;
        }
        return m_Text.substr(start, m_At - start);
    }
    bool Expect(char c) {
        if (m_At < m_Text.size() && m_Text[m_At] == c) {
            ++m_At;
            return true;
        }
        return false;
    }

  private:
    std::string_view m_Text;
    std::size_t m_At = 0;
};

// Reads by fixed offsets and does not check the separators. In "Tue, 05 Mar 2024 07:08:09 GMT" the
// day is at 5, the month at 8, the year at 12 and the time at 17. A text that ends early gives
// empty fields, which become -1 or month 0.
LocalTimeParts FromRFC1123(std::string_view text) {
    LocalTimeParts parts;
    parts.day = Number(Field(text, 5, 2));
    parts.month = MonthFromName(Field(text, 8, 3));
    parts.year = Number(Field(text, 12, 4));
    parts.hour = Number(Field(text, 17, 2));
    parts.minute = Number(Field(text, 20, 2));
    parts.second = Number(Field(text, 23, 2));
    return parts;
}

// Also by fixed offsets, with the year last: "Tue Mar  5 07:08:09 2024". A one-digit day is padded
// with a space, which Number skips.
LocalTimeParts FromAsctime(std::string_view text) {
    LocalTimeParts parts;
    parts.month = MonthFromName(Field(text, 4, 3));
    parts.day = Number(Field(text, 8, 2));
    parts.hour = Number(Field(text, 11, 2));
    parts.minute = Number(Field(text, 14, 2));
    parts.second = Number(Field(text, 17, 2));
    parts.year = Number(Field(text, 20, 4));
    return parts;
}

// The weekday's length varies here, so the reader skips to the first space and goes on from
// separator to separator, as in "Tuesday, 05-Mar-24 07:08:09 GMT".
LocalTimeParts FromRFC850(std::string_view text) {
    LocalTimeParts invalid;
    // Year 0 lies below the range that IsValid accepts, so this result is refused there.
    invalid.year = 0;
    const std::size_t wordEnd = text.find(' ');
    if (wordEnd == std::string_view::npos) {
        return invalid;
    }
    Cursor cursor(text.substr(wordEnd));
    LocalTimeParts parts;
    parts.day = cursor.ReadNumber();
    if (!cursor.Expect('-')) {
        return invalid;
    }
    parts.month = MonthFromName(cursor.ReadLetters());
    if (!cursor.Expect('-')) {
        return invalid;
    }
    parts.year = cursor.ReadNumber();
    parts.hour = cursor.ReadNumber();
    if (!cursor.Expect(':')) {
        return invalid;
    }
    parts.minute = cursor.ReadNumber();
    if (!cursor.Expect(':')) {
        return invalid;
    }
    parts.second = cursor.ReadNumber();
    // Has to come before the century is added: a missing year of -1 would turn into 1999 and look
    // valid. An unknown month is left to IsValid.
    if (parts.day < 0 || parts.year < 0 || parts.hour < 0 || parts.minute < 0 || parts.second < 0) {
        return invalid;
    }
    // Two-digit years are split at 50: 49 becomes 2049 and 50 becomes 1950.
    parts.year += parts.year < 50 ? 2000 : 1900;
    return parts;
}

bool IsValid(const LocalTimeParts& parts) {
    return parts.year >= 1900 && parts.year <= 3000 && parts.month >= 1 && parts.month <= 12 &&
           parts.day >= 1 && parts.day <= 31 && parts.hour >= 0 && parts.hour <= 23 && parts.minute >= 0 &&
           parts.minute <= 59 && parts.second >= 0 && parts.second <= 59;
}

}  // namespace

// Takes the three-letter English names in any case: "MAR" gives 3. Another text, the full "March"
// included, gives 0, which is no month.
int MonthFromName(std::string_view name) {
    const std::string lower = ToLowerAscii(name);
    for (std::size_t index = 0; index < kMonthNames.size(); ++index) {
        if (lower == kMonthNames[index]) {
            return static_cast<int>(index) + 1;
        }
    }
    return 0;
}

bool ParseHTTPDate(std::string_view text, std::chrono::sys_seconds& when) {
    // The switch below reads text[3].
    if (text.size() < 4) {
        return false;
    }
    LocalTimeParts parts;
    switch (text[3]) {
        case ',':
            parts = FromRFC1123(text);
            break;
        case ' ':
            parts = FromAsctime(text);
            break;
        // In the long form the fourth character belongs to the weekday's name, such as the 's' of
        // "Tuesday", so whatever is neither ',' nor ' ' goes there.
        default:
            parts = FromRFC850(text);
    }
    if (!IsValid(parts)) {
        return false;
    }
    const auto instant = FromLocalTime(parts);
    if (!instant) {
        return false;
    }
    // Assigned on success alone; after a failure the caller's value is unchanged.
    when = *instant;
    return true;
}

std::string FormatHTTPDate(std::chrono::sys_seconds when, bool inGreenwichTime) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LocalTimeParts parts;
    if (inGreenwichTime) {
        // floor rounds towards the past, so the time of day is not negative before 1970 either:
        // one second before the epoch gives 31 December 1969, 23:59:59.
        const auto days = std::chrono::floor<std::chrono::days>(when);
        const std::chrono::year_month_day date(days);
        const std::chrono::hh_mm_ss time(when - days);
        parts.year = static_cast<int>(date.year());
        parts.month = static_cast<int>(static_cast<unsigned>(date.month()));
        parts.day = static_cast<int>(static_cast<unsigned>(date.day()));
        parts.hour = static_cast<int>(time.hours().count());
        parts.minute = static_cast<int>(time.minutes().count());
        parts.second = static_cast<int>(time.seconds().count());
    } else {
        parts = ToLocalTime(when);
    }
    const std::chrono::year_month_day date{std::chrono::year(parts.year),
                                           std::chrono::month(static_cast<unsigned>(parts.month)),
                                           std::chrono::day(static_cast<unsigned>(parts.day))};
    // The weekday is computed from the date being printed, so the two agree. c_encoding counts
    // from Sunday as 0, which is the order of kDays.
    const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], parts.day,
                  kMonths[static_cast<std::size_t>(parts.month - 1)], parts.year, parts.hour, parts.minute,
                  parts.second);
    return text;
}

}  // namespace kelvane
