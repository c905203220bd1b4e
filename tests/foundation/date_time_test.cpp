// Date values: days from 30 December 1899, calendar fields, local time and statuses.

#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane {
namespace {

TEST(DateTime, CalendarDatesAndTheirDayNumbers) {
    struct Case {
        int year, month, day, hour, minute, second;
        double days;
    };
    // Each row is checked in both directions. The fraction is the time of day, so 18:00 is .75;
    // the last two rows are the first and last days the type accepts.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1899, 12, 31, 12, 0, 0, 1.5},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {2000, 1, 1, 0, 0, 0, 36526.0},
        {2024, 2, 29, 18, 0, 0, 45351.75},
        {1899, 12, 29, 6, 0, 0, -1.25},  // before the epoch the fraction still counts forward
        {100, 1, 1, 0, 0, 0, -657434.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        const CDateTime fromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_TRUE(fromFields.IsValid());
        EXPECT_DOUBLE_EQ(fromFields.GetDays(), c.days);

        CDateTime::Fields f;
        // Starts from the table's number rather than from fromFields, so opposite errors in the
        // two conversions cannot cancel out.
        ASSERT_TRUE(CDateTime(c.days).GetFields(f));
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
    }
}

// Weekdays run from 1 for Sunday to 7 for Saturday. 24 December 1899 is day -6, which covers the
// weekday calculation for negative day numbers.
TEST(DateTime, DayOfWeekAndDayOfYear) {
    EXPECT_EQ(CDateTime(1899, 12, 30).GetDayOfWeek(), 7);  // a Saturday
    EXPECT_EQ(CDateTime(2024, 1, 7).GetDayOfWeek(), 1);    // a Sunday
    EXPECT_EQ(CDateTime(2024, 1, 8).GetDayOfWeek(), 2);
    EXPECT_EQ(CDateTime(1899, 12, 24).GetDayOfWeek(), 1);
    CDateTime::Fields f;
    ASSERT_TRUE(CDateTime(2024, 12, 31).GetFields(f));
    EXPECT_EQ(f.dayOfYear, 366);
}

TEST(DateTime, FieldsOutsideTheCalendarAreInvalid) {
    // Most rows step just past one limit: year 99 or 10000, hour 24, minute or second 60. The
    // plain numbers lie one day beyond either end of the calendar, and NaN must be caught although
    // it fails every ordered comparison.
    const CDateTime cases[] = {
        CDateTime(2023, 2, 29),
        CDateTime(2024, 13, 1),
        CDateTime(2024, 4, 31),
        CDateTime(99, 12, 31),
        CDateTime(10000, 1, 1),
        CDateTime(2024, 1, 1, 24),
        CDateTime(2024, 1, 1, 0, 60),
        CDateTime(2024, 1, 1, 0, 0, 60),
        CDateTime(2958466.0),
        CDateTime(-657435.0),
        CDateTime(std::numeric_limits<double>::quiet_NaN()),
    };
    for (const CDateTime& date : cases) {
        EXPECT_EQ(date.GetStatus(), ValueStatus::Invalid);
        EXPECT_EQ(date.GetYear(), -1);
    }
    // Century years are leap years only when divisible by 400, so 1900 has no 29 February and 2000
    // does.
    EXPECT_TRUE(CDateTime(1900, 2, 28).IsValid());
    EXPECT_FALSE(CDateTime(1900, 2, 29).IsValid());
    EXPECT_TRUE(CDateTime(2000, 2, 29).IsValid());
}

TEST(DateTime, RoundsToTheNearestSecond) {
    // A tenth of a second before the end of 30 December rounds up to 86400 seconds, which must
    // carry into the next day instead of showing as hour 24.
    const CDateTime almostMidnight(1.0 - 0.1 / 86400);
    EXPECT_EQ(almostMidnight.GetDay(), 31);
    EXPECT_EQ(almostMidnight.GetHour(), 0);
    EXPECT_EQ(CDateTime(0.5 + 29.6 / 86400).GetSecond(), 30);
}

TEST(DateTime, ArithmeticAndOrderFollowTheCalendar) {
    EXPECT_EQ(CDateTime(2024, 2, 28) + 1.0, CDateTime(2024, 2, 29));
    EXPECT_EQ(CDateTime(2024, 3, 1) - 1.0, CDateTime(2024, 2, 29));
    EXPECT_DOUBLE_EQ(CDateTime(2024, 1, 2, 6) - CDateTime(2024, 1, 1), 1.25);
    // Across the epoch: 29 Dec 18:00 (-1.75) plus 12 hours is 30 Dec 06:00 (0.25).
    EXPECT_DOUBLE_EQ((CDateTime(-1.75) + 0.5).GetDays(), 0.25);
    // As plain numbers -1.25 is the larger, but before the epoch the fraction counts forward from
    // the start of the day. On a continuous scale the two are -0.75 and -0.5, so comparisons must
    // convert first.
    EXPECT_LT(CDateTime(-1.25), CDateTime(-1.5));  // 06:00 before 12:00 on 29 December
    EXPECT_LT(CDateTime(-1.5), CDateTime(0.0));
    EXPECT_EQ((CDateTime(9999, 12, 31) + 1.0).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((CDateTime::Null() + 1.0).GetStatus(), ValueStatus::Null);
    // A difference is a plain double with no room for a status, so a null operand yields 0.0.
    EXPECT_EQ(CDateTime::Null() - CDateTime(2.0), 0.0);
}

TEST(DateTime, LocalCalendarTimeBothWays) {
    const std::time_t when = 1700000000;  // November 2023, far from any summer-time change
    const CDateTime date = CDateTime::FromTimeT(when);
    ASSERT_TRUE(date.IsValid());
    std::tm local{};
    // The C library serves as the reference, so the test holds in whatever time zone it runs. Its
    // years count from 1900 and its months and weekdays from 0, hence the offsets below.
    ASSERT_NE(localtime_r(&when, &local), nullptr);
    EXPECT_EQ(date.GetYear(), local.tm_year + 1900);
    EXPECT_EQ(date.GetMonth(), local.tm_mon + 1);
    EXPECT_EQ(date.GetDay(), local.tm_mday);
    EXPECT_EQ(date.GetHour(), local.tm_hour);
    EXPECT_EQ(date.GetMinute(), local.tm_min);
    EXPECT_EQ(date.GetDayOfWeek(), local.tm_wday + 1);

    std::time_t back = 0;
    // The time is a whole number of seconds, so rounding in the date value must not shift it on
    // the way back.
    ASSERT_TRUE(date.ToTimeT(back));
    EXPECT_EQ(back, when);
    EXPECT_FALSE(CDateTime::Invalid().ToTimeT(back));
}

}  // namespace
}  // namespace kelvane
