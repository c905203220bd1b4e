/*
 * Checks time zone bias, day-count dates and log texts against fixed instants, with the zone set
 * through the TZ variable and the current time through a manual clock. The zone tests share a
 * fixture that removes TZ afterwards, since the environment belongs to the whole process. Expected
 * values are worked out from UTC instants, so the results don't depend on where or when the tests
 * run. The last test covers the escaping of log fields and needs neither clock nor zone.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "foundation/log_format.h"
#include "foundation/time_helpers.h"
#include "platform/clock.h"

namespace kelvane {
namespace {

using namespace std::chrono;

// 2024-03-07 14:05:09 UTC and 2024-07-01 12:00:00 UTC.
const system_clock::time_point kWinter = sys_days(year(2024) / March / 7) + 14h + 5min + 9s;
const system_clock::time_point kSummer = sys_days(year(2024) / July / 1) + 12h;

class ZoneTest : public ::testing::Test {
  protected:
    // In these POSIX zone strings a positive offset lies west of Greenwich: EST5 is UTC-5 and
    // CET-1 is UTC+1.
    void UseZone(const char* zone) { setenv("TZ", zone, 1); }
    void TearDown() override { unsetenv("TZ"); }
};

TEST_F(ZoneTest, BiasFollowsTheZoneAndTheSeasonInForceNow) {
    // Daylight time runs from the second Sunday of March to the first Sunday of November, so 7
    // March 2024 is still standard time and 1 July is not.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    ManualClock clock(0, kWinter);
    ScopedClock scoped(clock);
    // The bias is UTC minus local time in minutes: 5 * 60 = 300 in winter, 240 in summer, and
    // negative east of Greenwich.
    EXPECT_EQ(GetTimeZoneBiasMinutes(), 300);
    clock.SetWallTime(kSummer);
    EXPECT_EQ(GetTimeZoneBiasMinutes(), 240);
    UseZone("CET-1");
    EXPECT_EQ(GetTimeZoneBiasMinutes(), -60);
}

TEST_F(ZoneTest, DatesCountLocalDaysFrom1899) {
    UseZone("UTC0");
    ManualClock clock(0, sys_days(year(1970) / January / 1) + 12h);
    ScopedClock scoped(clock);
    // Day 0 is 30 December 1899, which makes 1 January 1970 day 25569; noon adds one half.
    EXPECT_DOUBLE_EQ(CurrentTimeAsDate(), 25569.5);
    UseZone("CET-1");
    EXPECT_DOUBLE_EQ(CurrentTimeAsDate(), 25569.5 + 1.0 / 24);
    // The bias of now is applied to a file time of another season.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    clock.SetWallTime(kSummer);
    // The clock stands in summer, so four hours are taken off the winter time: 14:05:09 UTC
    // becomes 10:05:09, where winter's own bias would give 09:05:09.
    double winterFile = FileTimeAsDate(kWinter);
    double expected =
        (duration_cast<milliseconds>(kWinter.time_since_epoch()).count() - 4 * 3600000) / 86400000.0;
    // The tolerance of 1e-9 days is just under a tenth of a millisecond.
    EXPECT_NEAR(winterFile, 25569.0 + expected, 1e-9);
}

TEST_F(ZoneTest, LogTextsAreLocalAndEnglishWhateverTheLocale) {
    UseZone("UTC0");
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not exist; the texts must not depend on it anyway
    EXPECT_EQ(LogTimeText(kWinter), "03/07/24 14:05:09");
    EXPECT_EQ(LogFileDateText(kWinter), "07Mar24");
    EXPECT_EQ(LogFileDateText(sys_days(year(2009) / December / 31) + 23h), "31Dec09");
    UseZone("JST-9");
    // Nine hours east of Greenwich: 14:05:09 becomes 23:05:09 on the same day.
    EXPECT_EQ(LogTimeText(kWinter), "03/07/24 23:05:09");
    // The locale is process-wide, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

TEST_F(ZoneTest, LogTimesKeepTwoDigitsInEveryField) {
    UseZone("UTC0");
    struct Case {
        system_clock::time_point when;
        const char* text;
    };
    const Case cases[] = {
        {sys_days(year(2000) / January / 1), "01/01/00 00:00:00"},
        {sys_days(year(1999) / December / 31) + 23h + 59min + 59s, "12/31/99 23:59:59"},
        {sys_days(year(2109) / October / 10) + 10h + 10min + 10s, "10/10/09 10:10:10"},
    };
    // The year is cut to its last two digits, so 2109 prints as 09.
    for (const Case& c : cases) {
        EXPECT_EQ(LogTimeText(c.when), c.text);
    }
}

TEST(LogFormatTest, FieldsFromOutsideCannotBreakTheLine) {
    EXPECT_EQ(EscapeLogField("GET /\r\nX\tY"), "GET /\\r\\nX\\tY");
    // A backslash that is already in the text passes unchanged.
    EXPECT_EQ(EscapeLogField("plain \\ text"), "plain \\ text");
    // The literal is split because a hex escape takes every hex digit after it: \x01 followed
    // directly by b would be read as the single escape \x01b.
    EXPECT_EQ(EscapeLogField("a\x1B[31mred\x7F\x01"
                             "b"),
              "a\\x1B[31mred\\x7F\\x01b")
        << "ESC and the other control bytes";
    EXPECT_EQ(EscapeLogField("caf\xC3\xA9"), "caf\xC3\xA9") << "bytes above 127 are text";
    EXPECT_EQ(kLogLineEnd, "\r\n");
}

}  // namespace
}  // namespace kelvane
