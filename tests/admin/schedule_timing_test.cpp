// When a scheduled event is due, and which minutes the scheduler's ticks test: tables of cases on
// dates and on an injected wall clock, in UTC and in Europe/Berlin across both changes of
// daylight-saving time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "admin/schedule_event.h"
#include "admin/schedule_minute_walk.h"
#include "foundation/date_time.h"
#include "platform/minute_boundary_timer.h"
#include "tests/support/scoped_time_zone.h"

namespace kelvane {
namespace {

// A hair below a whole second, as a client that computes dates in doubles may send.
constexpr double kHair = 1e-9;

// `every` 0 means once, at the full date of `atTime`. With 1, `everyWhat` picks the rule: 0
// monthly, 1 weekly, 2 daily, 3 hourly. `dayOfMonth` counts in the monthly rows and `dayOfWeek` in
// the weekly ones, where 1 is Sunday and 7 is Saturday; elsewhere they are filler.
struct DueCase {
    const char* what;
    DWORD every;
    DWORD everyWhat;
    DWORD dayOfMonth;
    DWORD dayOfWeek;
    CDateTime atTime;
    CDateTime minute;
    bool due;
};

// Dates are counted in days as a double, so a shift of 1e-9 is about 86 microseconds: enough to
// break an exact comparison, far too little to reach another second.
CDateTime Offset(const CDateTime& date, double days) {
    return CDateTime(date.GetDays() + days);
}

// Day zero of the date type. Daily, weekly and monthly events carry their time of day on this
// date; a daily event with a real date is not due even at that very minute.
const CDateTime kZeroDate(1899, 12, 30);

TEST(ScheduleEventDueTest, TableOfRules) {
    // A hair off still counts as the whole second, but real seconds are not rounded away: 10:15:30
    // never matches a tick at 10:15:00. Hourly is the exception, since it looks at the minute
    // alone: 5:15:40 on 1 January is due at 13:15 on 7 March. A monthly 31st is not moved to the
    // last day of a shorter month. An unlisted `everyWhat` such as 7 is due with the zero date at
    // any time of day, here 13:16, and not with a time, even when that time equals the minute.
    const DueCase cases[] = {
        {"once at its minute", 0, 0, 1, 1, CDateTime(2024, 3, 7, 10, 15), CDateTime(2024, 3, 7, 10, 15),
         true},
        {"once a hair before its minute", 0, 0, 1, 1, Offset(CDateTime(2024, 3, 7, 10, 15), -kHair),
         CDateTime(2024, 3, 7, 10, 15), true},
        {"once a minute later", 0, 0, 1, 1, CDateTime(2024, 3, 7, 10, 15), CDateTime(2024, 3, 7, 10, 16),
         false},
        {"once on another day", 0, 0, 1, 1, CDateTime(2024, 3, 7, 10, 15), CDateTime(2024, 3, 8, 10, 15),
         false},
        {"once with seconds never runs", 0, 0, 1, 1, CDateTime(2024, 3, 7, 10, 15, 30),
         CDateTime(2024, 3, 7, 10, 15), false},
        {"daily midnight at midnight", 1, 2, 1, 1, kZeroDate, CDateTime(2024, 3, 7, 0, 0), true},
        {"daily midnight at one past", 1, 2, 1, 1, kZeroDate, CDateTime(2024, 3, 7, 0, 1), false},
        {"daily with a real date never runs", 1, 2, 1, 1, CDateTime(2024, 3, 7, 0, 0),
         CDateTime(2024, 3, 7, 0, 0), false},
        {"daily a hair off its time", 1, 2, 1, 1, Offset(CDateTime(1899, 12, 30, 10, 15), kHair),
         CDateTime(2024, 3, 7, 10, 15), true},
        {"daily with seconds never runs", 1, 2, 1, 1, CDateTime(1899, 12, 30, 10, 15, 1),
         CDateTime(2024, 3, 7, 10, 15), false},
        {"weekly Sunday on a Sunday", 1, 1, 1, 1, CDateTime(1899, 12, 30, 9, 0), CDateTime(2024, 3, 3, 9, 0),
         true},
        {"weekly Sunday on a Monday", 1, 1, 1, 1, CDateTime(1899, 12, 30, 9, 0), CDateTime(2024, 3, 4, 9, 0),
         false},
        {"weekly Saturday", 1, 1, 1, 7, CDateTime(1899, 12, 30, 9, 0), CDateTime(2024, 3, 9, 9, 0), true},
        {"monthly on the 31st of January", 1, 0, 31, 1, kZeroDate, CDateTime(2024, 1, 31, 0, 0), true},
        {"monthly 31st on the last of February", 1, 0, 31, 1, kZeroDate, CDateTime(2024, 2, 29, 0, 0), false},
        {"monthly on another day", 1, 0, 7, 1, kZeroDate, CDateTime(2024, 3, 8, 0, 0), false},
        {"hourly by its minute", 1, 3, 1, 1, CDateTime(2024, 1, 1, 5, 15, 40), CDateTime(2024, 3, 7, 13, 15),
         true},
        {"hourly at another minute", 1, 3, 1, 1, CDateTime(1899, 12, 30, 5, 15),
         CDateTime(2024, 3, 7, 13, 16), false},
        {"other EveryWhat with the zero date", 1, 7, 1, 1, kZeroDate, CDateTime(2024, 3, 7, 13, 16), true},
        {"other EveryWhat with a time", 1, 7, 1, 1, CDateTime(1899, 12, 30, 13, 16),
         CDateTime(2024, 3, 7, 13, 16), false},
        {"an AtTime that is no date", 0, 0, 1, 1, CDateTime::Invalid(), CDateTime(2024, 3, 7, 10, 15), false},
    };
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // m_Enabled is left as built, so the rows that expect true also rely on a new event being
        // enabled.
        CScheduleEvent event;
        event.m_Settings.m_Every = c.every;
        event.m_Settings.m_EveryWhat = c.everyWhat;
        event.m_Settings.m_DayOfMonth = c.dayOfMonth;
        event.m_Settings.m_DayOfWeek = c.dayOfWeek;
        event.m_AtTime = c.atTime;
        EXPECT_EQ(event.IsDue(c.minute), c.due);
        // The same event is asked again with nothing else changed, so in the due rows the switch
        // alone turns the answer.
        event.m_Settings.m_Enabled = 0;
        EXPECT_FALSE(event.IsDue(c.minute)) << "a disabled event never runs";
    }
}

// ---- The tick walk ----

using std::chrono::sys_days;
using namespace std::chrono_literals;

// `time` counts from midnight UTC and may pass 24 hours: 24h + 1min on 29 February is 00:01 on 1
// March.
std::chrono::system_clock::time_point Utc(sys_days day, std::chrono::minutes time,
                                          std::chrono::seconds extra = 0s) {
    return day + time + extra;
}

std::string Text(const CDateTime& minute) {
    CDateTime::Fields f;
    // A date without fields becomes a word that matches no expected minute, so it shows up as a
    // readable failure.
    if (!minute.GetFields(f)) {
        return "invalid";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return text;
}

// `now` is in UTC, while `tested` holds the expected minutes as local time in the zone of the
// walk, in the order they must be tested.
struct Tick {
    std::chrono::system_clock::time_point now;
    std::vector<std::string> tested;
    // Minutes given up after a gap that is too long. Rows that leave it out expect 0, which is
    // checked as well.
    std::int64_t skipped = 0;
};

void Walk(const char* zone, const std::vector<Tick>& ticks) {
    // The zone has to be in force before the first Advance and through the last one, since the
    // walk turns UTC instants into local minutes.
    test::ScopedZone scoped(zone);
    // One walk for all ticks: it remembers how far it has tested, so every row depends on those
    // before it and their order matters.
    ScheduleMinuteWalk walk;
    int index = 0;
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(std::string(zone) + " tick " + std::to_string(index++));
        const ScheduleMinuteWalk::Step step = walk.Advance(tick.now);
        std::vector<std::string> tested;
        for (const CDateTime& minute : step.minutes) {
            tested.push_back(Text(minute));
        }
        EXPECT_EQ(tested, tick.tested);
        EXPECT_EQ(step.skipped, tick.skipped);
    }
}

constexpr sys_days kMarch7 = sys_days{std::chrono::year(2024) / 3 / 7};

// Both ends are included and count from midnight: 602 to 605 gives 10:02, 10:03, 10:04 and 10:05.
// The date is fixed, so this fits ticks on kMarch7 only.
std::vector<std::string> MinutesFrom(int firstMinute, int lastMinute) {
    std::vector<std::string> all;
    for (int m = firstMinute; m <= lastMinute; ++m) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-03-07 %02d:%02d:00", m / 60, m % 60);
        all.push_back(text);
    }
    return all;
}

TEST(ScheduleMinuteWalkTest, EveryMinuteOnceLateTicksMakeUpAndLongGapsSkip) {
    // The first tick has no past and tests its own minute alone. From 10:05 to 11:06, the missed
    // minutes are 10:06 to 11:05, which makes 60; with the tick's own minute that is 606 to 666,
    // or 61 entries. From 11:06 to 12:08, the missed ones are 11:07 to 12:07, 61 of them, and all
    // are dropped and counted instead of only the excess.
    Walk("UTC", {
                    {Utc(kMarch7, 10h + 0min, 0s), {"2024-03-07 10:00:00"}},
                    // A second wake within the same minute tests nothing again.
                    {Utc(kMarch7, 10h + 0min, 40s), {}},
                    {Utc(kMarch7, 10h + 1min, 1s), {"2024-03-07 10:01:00"}},
                    // Three minutes late: the missed ones first.
                    {Utc(kMarch7, 10h + 5min, 2s), MinutesFrom(602, 605)},
                    // Sixty missed minutes are made up ...
                    {Utc(kMarch7, 11h + 6min), MinutesFrom(606, 666)},
                    // ... sixty-one are skipped, and the tick's own minute is tested.
                    {Utc(kMarch7, 12h + 8min), {"2024-03-07 12:08:00"}, 61},
                });
}

TEST(ScheduleMinuteWalkTest, AClockSetBackTestsNoMinuteTwice) {
    // After the clock goes back from 10:30 to 10:20, nothing is tested until it has passed 10:30
    // again. Reaching 10:30 a second time is not enough, because that minute was already tested;
    // 10:31 is the first new one.
    Walk("UTC", {
                    {Utc(kMarch7, 10h + 30min), {"2024-03-07 10:30:00"}},
                    {Utc(kMarch7, 10h + 20min), {}},
                    {Utc(kMarch7, 10h + 21min), {}},
                    {Utc(kMarch7, 10h + 30min), {}},
                    {Utc(kMarch7, 10h + 31min), {"2024-03-07 10:31:00"}},
                });
}

TEST(ScheduleMinuteWalkTest, MonthEndAndLeapDay) {
    const sys_days february29 = sys_days{std::chrono::year(2024) / 2 / 29};
    // The second tick comes two minutes after the first, so midnight itself is a missed minute. It
    // has to be made up under the new date, or events at 00:00 on 1 March would not run.
    Walk("UTC", {
                    {Utc(february29, 23h + 59min), {"2024-02-29 23:59:00"}},
                    {Utc(february29, 24h + 1min), {"2024-03-01 00:00:00", "2024-03-01 00:01:00"}},
                });
}

TEST(ScheduleMinuteWalkTest, BerlinOnBothDaysOfDaylightSavingTime) {
    // 31 March 2024: 02:00 CET becomes 03:00 CEST at 01:00 UTC; the hour 02:xx never happens.
    const sys_days march31 = sys_days{std::chrono::year(2024) / 3 / 31};
    // 00:59 UTC is 01:59 at one hour ahead, and 01:00 UTC is 03:00 at two hours ahead. The local
    // clock jumps by 61 minutes, yet just one has passed, so nothing counts as missed or skipped.
    // An event set for 02:30 gets no matching minute on this day.
    Walk("Europe/Berlin", {
                              {Utc(march31, 0h + 59min), {"2024-03-31 01:59:00"}},
                              {Utc(march31, 1h + 0min), {"2024-03-31 03:00:00"}},
                              // Late across the change: only minutes that happened.
                              {Utc(march31, 1h + 2min), {"2024-03-31 03:01:00", "2024-03-31 03:02:00"}},
                          });
    // 27 October 2024: 03:00 CEST becomes 02:00 CET at 01:00 UTC; the hour 02:xx comes twice and is
    // tested once.
    const sys_days october27 = sys_days{std::chrono::year(2024) / 10 / 27};
    // 00:59 UTC is the first 02:59. From 01:00 to 01:59 UTC the local clock repeats 02:00 to
    // 02:59, and those ticks test nothing and report no skips, so a daily event at 02:30 runs
    // once. At 02:00 UTC, 03:00 is new and testing resumes without making up the repeated hour.
    Walk("Europe/Berlin", {
                              {Utc(october27, 0h + 59min), {"2024-10-27 02:59:00"}},
                              {Utc(october27, 1h + 0min), {}},
                              {Utc(october27, 1h + 30min), {}},
                              {Utc(october27, 1h + 59min), {}},
                              {Utc(october27, 2h + 0min), {"2024-10-27 03:00:00"}},
                          });
}

TEST(MinuteBoundaryTimerTest, NextBoundaryIsTheNextWholeMinute) {
    struct Case {
        std::chrono::system_clock::time_point now;
        std::chrono::system_clock::time_point next;
    };
    // The boundary lies strictly after `now`: exactly 10:00 gives 10:01, because returning 10:00
    // would make a timer armed on the minute due at once. One millisecond before 10:01 still gives
    // 10:01, and 23:59:30 rolls over to midnight of the next day.
    const Case cases[] = {
        {Utc(kMarch7, 10h), Utc(kMarch7, 10h + 1min)},
        {Utc(kMarch7, 10h, 59s) + 999ms, Utc(kMarch7, 10h + 1min)},
        {Utc(kMarch7, 23h + 59min, 30s), Utc(kMarch7 + std::chrono::days(1), 0h)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextMinuteBoundary(c.now), c.next);
    }
    MinuteBoundaryTimer timer;
    // Arming alone must not leave a tick to consume; otherwise the scheduler would wake right
    // after each arming.
    timer.ArmNextMinute();
    EXPECT_FALSE(timer.Consume()) << "nothing is due before the minute ends";
}

}  // namespace
}  // namespace kelvane
