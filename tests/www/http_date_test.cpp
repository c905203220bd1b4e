// HTTP dates in their three forms, read as local times.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/local_time.h"
#include "tests/support/scoped_time_zone.h"
#include "www/http_date.h"

namespace kelvane::test {
namespace {

// The local calendar fields of a parsed date.
LocalTimeParts Parsed(const std::string& text) {
    std::chrono::sys_seconds when;
    EXPECT_TRUE(ParseHTTPDate(text, when)) << text;
    return ToLocalTime(when);
}

TEST(HttpDate, MonthNamesAreEnglishInAnyCase) {
    EXPECT_EQ(MonthFromName("jan"), 1);
    EXPECT_EQ(MonthFromName("Nov"), 11);
    EXPECT_EQ(MonthFromName("DEC"), 12);
    EXPECT_EQ(MonthFromName("Mai"), 0);
    EXPECT_EQ(MonthFromName(""), 0);
    EXPECT_EQ(MonthFromName("November"), 0);
}

TEST(HttpDate, TheThreeFormsGiveTheirFields) {
    ScopedZone zone("UTC0");
    struct Case {
        const char* text;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
        {"Sun Nov  6 08:49:37 1994", 1994, 11, 6, 8, 49, 37},
        {"Wed Nov 16 08:49:37 1994", 1994, 11, 16, 8, 49, 37},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
        {"Saturday, 05-Mar-05 23:59:59 GMT", 2005, 3, 5, 23, 59, 59},
        {"Monday, 01-Jan-49 00:00:00 GMT", 2049, 1, 1, 0, 0, 0},
        {"Friday, 01-Jan-50 00:00:00 GMT", 1950, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const LocalTimeParts parts = Parsed(c.text);
        EXPECT_EQ(parts.year, c.year) << c.text;
        EXPECT_EQ(parts.month, c.month) << c.text;
        EXPECT_EQ(parts.day, c.day) << c.text;
        EXPECT_EQ(parts.hour, c.hour) << c.text;
        EXPECT_EQ(parts.minute, c.minute) << c.text;
        EXPECT_EQ(parts.second, c.second) << c.text;
    }
}

TEST(HttpDate, DatesOutsideTheirRangesOrIncompleteAreRejected) {
    const char* cases[] = {
        "Sun, 06 Foo 1994 08:49:37 GMT",  // no month of the twelve
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Nov 1899 08:49:37 GMT",
        "Sun, 06 Nov 3001 08:49:37 GMT",
        "Sun, 06 Nov",
        "Sunday, 06-Nov-94 08:49 GMT",  // the RFC 850 form needs all six fields
        "Sunday, 06-Nov-94",
        "Sunday",
        "Sun",
        "",
        "Sunday, 06-Nov-1994 08:49:37 GMT",  // 1994 + 1900 lies past 3000
    };
    for (const char* text : cases) {
        std::chrono::sys_seconds when{};
        EXPECT_FALSE(ParseHTTPDate(text, when)) << text;
        EXPECT_EQ(when.time_since_epoch().count(), 0) << "left unchanged: " << text;
    }
}

TEST(HttpDate, TheDateIsALocalTimeWithTheSystemsDaylightSavingRule) {
    // Eastern time with its daylight-saving rule, needing no zone files.
    ScopedZone zone("EST5EDT,M3.2.0,M11.1.0");
    std::chrono::sys_seconds winter;
    std::chrono::sys_seconds summer;
    ASSERT_TRUE(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT", winter));
    ASSERT_TRUE(ParseHTTPDate("Wed, 06 Jul 1994 08:49:37 GMT", summer));
    // 08:49:37 local is 13:49:37 UTC in winter (UTC-5) and 12:49:37 UTC in summer (UTC-4).
    EXPECT_EQ(std::chrono::system_clock::to_time_t(winter), 784129777);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(summer), 773498977);
    EXPECT_EQ(Parsed("Wed, 06 Jul 1994 08:49:37 GMT").hour, 8) << "the local fields come back unchanged";
}

TEST(HttpDate, FormattingInLocalTimeGivesBackTheParsedText) {
    ScopedZone zone("IST-5:30");
    const char* const texts[] = {"Tue, 03 Mar 2026 10:20:30 GMT", "Sun, 06 Nov 1994 08:49:37 GMT",
                                 "Sat, 01 Jan 2000 00:00:00 GMT"};
    for (const char* text : texts) {
        std::chrono::sys_seconds when;
        ASSERT_TRUE(ParseHTTPDate(text, when)) << text;
        EXPECT_EQ(FormatHTTPDate(when, false), text);
    }
    // Greenwich time ignores the zone.
    EXPECT_EQ(FormatHTTPDate(std::chrono::sys_seconds(std::chrono::seconds(784129777)), true),
              "Sun, 06 Nov 1994 13:49:37 GMT");
}

TEST(HttpDate, DatesPastTheNanosecondRangeKeepTheirYear) {
    using namespace std::chrono;
    ScopedZone zone("UTC0");
    struct Case {
        const char* text;
        sys_seconds expected;
    };
    const Case cases[] = {
        {"Fri, 11 Apr 2262 23:47:16 GMT",
         sys_days{year{2262} / 4 / 11} + hours{23} + minutes{47} + seconds{16}},
        {"Sat, 01 Jan 2300 00:00:00 GMT", sys_days{year{2300} / 1 / 1}},
        {"Tue Dec 31 23:59:59 2999", sys_days{year{2999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}},
        {"Wed, 01 Jan 1902 00:00:00 GMT", sys_days{year{1902} / 1 / 1}},
    };
    for (const Case& c : cases) {
        sys_seconds when{};
        ASSERT_TRUE(ParseHTTPDate(c.text, when)) << c.text;
        EXPECT_EQ(when, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace kelvane::test
