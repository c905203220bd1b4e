// CTimeSlice and CTimeFilter: matching, period ends, next starts and the access end on a manual
// clock; descriptions; the registry form through kelvane-reg; the archive bytes; a zone with summer
// time; and the access end that a right leaves in the session.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "foundation/time_helpers.h"
#include "platform/clock.h"
#include "platform/registry_store.h"
#include "policy/right.h"
#include "policy/time_filter.h"
#include "tests/support/rights_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace kelvane::test {
namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochAsDate = 25569.0;

// Turns days since 30 December 1899 into seconds since 1970: 25569.5 becomes 43200, noon on the
// first day. It rounds instead of cutting off, since most times of day have no exact double and
// could otherwise come out a second early.
std::chrono::system_clock::time_point UtcInstant(const CDateTime& utc) {
    const auto seconds = std::llround((utc.GetDays() - kUnixEpochAsDate) * 86400.0);
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// A time of day as a weekly slice keeps it: on 30 December 1899. 24:00 is 1.0.
CDateTime TimeOfDay(int hour, int minute = 0) {
    return CDateTime((hour * 60.0 + minute) / 1440.0);
}

// The mask has one bit for each weekday, from 1 for Sunday to 64 for Saturday. So 2 is Monday, 8
// is Wednesday, 62 is Monday to Friday and 127 the whole week. The time of day limits each chosen
// day.
std::unique_ptr<CTimeSlice> Weekly(DWORD mask, CDateTime start, CDateTime end) {
    return std::make_unique<CTimeSlice>(TimeSliceSettings{1, 1, mask, start, end});
}
// With the time check off, the two dates have no say, so they can be left at their default.
std::unique_ptr<CTimeSlice> WholeDays(DWORD mask) {
    return std::make_unique<CTimeSlice>(TimeSliceSettings{1, 0, mask, CDateTime(), CDateTime()});
}
// An absolute slice runs once from start to end and does not look at the mask; 127 only fills the
// place. With the time check off as well, it holds at every moment.
std::unique_ptr<CTimeSlice> Absolute(CDateTime start, CDateTime end, DWORD checkTime = 1) {
    return std::make_unique<CTimeSlice>(TimeSliceSettings{0, checkTime, 127, start, end});
}

// The week of the table: Monday 5 January 2026 to Sunday 11 January 2026.
CDateTime Day(int day, int hour = 0, int minute = 0, int second = 0) {
    return CDateTime(2026, 1, day, hour, minute, second);
}
// These are days of January 2026, so plain arithmetic works: kMonday + 7 is the 12th, the Monday
// after.
constexpr int kMonday = 5;
constexpr int kTuesday = 6;
constexpr int kWednesday = 7;
constexpr int kSaturday = 10;
constexpr int kSunday = 11;
// A grant without a limit still has a real, valid date as its end, a million days ahead. It counts
// from midnight for whole days and from the present moment for an absolute slice.
constexpr double kNeverDays = 100 * 10000.0;

// Local time is UTC here, so the manual clock's instant is the local date.
class TimeFilterTest : public RightsTest {
  protected:
    void SetNow(const CDateTime& local) { m_Clock.SetWallTime(UtcInstant(local)); }

    ScopedZone m_Zone{"UTC0"};
    // Has to be declared before the ScopedClock that refers to it: members are built in this order
    // and destroyed in reverse, so the clock is there for as long as it is in use.
    ManualClock m_Clock;
    ScopedClock m_UseClock{m_Clock};
};

// One moment and the answers expected for it. The access end is compared only where the filter
// matches, so the refusing rows leave it empty.
struct FilterCase {
    const char* what;
    std::function<void(CTimeFilter&)> fill;
    CDateTime now;
    bool matches;
    CDateTime accessEnd;
};

TEST_F(TimeFilterTest, MatchesAndAccessEnds) {
    const auto officeHours = [](CTimeFilter& f) { f.AddInclusion(Weekly(62, TimeOfDay(8), TimeOfDay(18))); };
    const auto everyDay = [](CTimeFilter& f) { f.AddInclusion(WholeDays(127)); };
    const auto morningThenAfternoon = [](CTimeFilter& f) {
        f.AddInclusion(Weekly(127, TimeOfDay(8), TimeOfDay(12)));
        f.AddInclusion(Weekly(127, TimeOfDay(12), TimeOfDay(18)));
    };
    // The same two slices in the other order. At 10:00 only the second one holds and gives 12:00,
    // and from there the first one carries on to 18:00. A single pass through the list would stop
    // at 12:00, so the end has to be extended until no slice adds to it.
    const auto afternoonThenMorning = [](CTimeFilter& f) {
        f.AddInclusion(Weekly(127, TimeOfDay(12), TimeOfDay(18)));
        f.AddInclusion(Weekly(127, TimeOfDay(8), TimeOfDay(12)));
    };
    // 18:00 with noise in the fraction: 20 microseconds late, then early.
    const CDateTime lateSix(Day(kWednesday, 18).GetDays() + 2.3e-10);
    // An offset of 2.3e-10 days is about 0.00002 seconds. A double of this size can still tell it
    // from 18:00, so without rounding to the second the late moment would fall outside the office
    // hours and the early one before the evening slice.
    const CDateTime earlySix(Day(kWednesday, 18).GetDays() - 2.3e-10);
    // Both ends of a slice belong to it. At 18:00 exactly the filter still matches, but the access
    // end is that same moment, so a grant may have no time left.
    const FilterCase cases[] = {
        {"weekday office hours, Wednesday noon", officeHours, Day(kWednesday, 12), true, Day(kWednesday, 18)},
        {"office hours include 08:00", officeHours, Day(kWednesday, 8), true, Day(kWednesday, 18)},
        {"office hours include 18:00", officeHours, Day(kWednesday, 18), true, Day(kWednesday, 18)},
        {"office hours end before 18:01", officeHours, Day(kWednesday, 18, 1), false, {}},
        {"office hours leave out Saturday", officeHours, Day(kSaturday, 12), false, {}},
        {"a noisy 18:00 is still inside", officeHours, lateSix, true, Day(kWednesday, 18)},
        {"a noisy 18:00 starts the evening",
         [](CTimeFilter& f) { f.AddInclusion(Weekly(127, TimeOfDay(18), TimeOfDay(20))); }, earlySix, true,
         Day(kWednesday, 20)},
        {"Saturdays end at Sunday 00:00", [](CTimeFilter& f) { f.AddInclusion(WholeDays(64)); },
         Day(kSaturday, 12), true, Day(kSunday)},
        {"no inclusion matches nothing", [](CTimeFilter&) {}, Day(kWednesday, 12), false, {}},
        {"every day never ends", everyDay, Day(kWednesday, 12), true, Day(kWednesday) + kNeverDays},
        {"an absolute slice without times covers every moment",
         [](CTimeFilter& f) { f.AddInclusion(Absolute(Day(kMonday), Day(kMonday), 0)); }, Day(kWednesday, 12),
         true, Day(kWednesday, 12) + kNeverDays},
        {"every day, cut at a Monday exclusion",
         [](CTimeFilter& f) {
             // The inclusion alone would run for a million days. The next start of the exclusion
             // after Wednesday noon is Monday the 12th at 09:00, and the grant is cut there.
             f.AddInclusion(WholeDays(127));
             f.AddExclusion(Weekly(2, TimeOfDay(9), TimeOfDay(17)));
         },
         Day(kWednesday, 12), true, Day(kMonday + 7, 9)},
        {"Monday then Tuesday chain",
         [](CTimeFilter& f) {
             // Monday's slice ends at 24:00, which has to be the same moment as Tuesday 00:00 for
             // the next slice to take over. Tuesday, mask 4, then runs to Wednesday 00:00.
             f.AddInclusion(Weekly(2, TimeOfDay(0), TimeOfDay(24)));
             f.AddInclusion(WholeDays(4));
         },
         Day(kMonday, 10), true, Day(kWednesday)},
        {"08-12 then 12-18", morningThenAfternoon, Day(kWednesday, 10), true, Day(kWednesday, 18)},
        {"12-18 then 08-12", afternoonThenMorning, Day(kWednesday, 10), true, Day(kWednesday, 18)},
        {"24:00 is the next midnight",
         [](CTimeFilter& f) { f.AddInclusion(Weekly(2, TimeOfDay(20), TimeOfDay(24))); }, Day(kMonday, 22),
         true, Day(kTuesday)},
        {"an absolute exclusion in the past cuts nothing",
         [](CTimeFilter& f) {
             f.AddInclusion(Weekly(127, TimeOfDay(8), TimeOfDay(18)));
             // The start of this exclusion lies behind the present. If it were used to cut the
             // grant, the end would fall back to 2020, before the grant began.
             f.AddExclusion(Absolute(CDateTime(2020, 1, 1), CDateTime(2020, 1, 2)));
         },
         Day(kWednesday, 12), true, Day(kWednesday, 18)},
        {"an absolute exclusion ahead cuts the grant",
         [](CTimeFilter& f) {
             f.AddInclusion(WholeDays(127));
             f.AddExclusion(Absolute(Day(kWednesday, 15), Day(kWednesday, 16)));
         },
         Day(kWednesday, 12), true, Day(kWednesday, 15)},
        {"inside an exclusion nothing matches",
         [](CTimeFilter& f) {
             // An exclusion that holds now outweighs the inclusions. The mask 8 is Wednesday, and
             // noon lies between 09:00 and 17:00.
             f.AddInclusion(WholeDays(127));
             f.AddExclusion(Weekly(8, TimeOfDay(9), TimeOfDay(17)));
         },
         Day(kWednesday, 12),
         false,
         {}},
        {"an absolute window",
         [](CTimeFilter& f) { f.AddInclusion(Absolute(Day(kMonday, 9), Day(kSunday, 9))); },
         Day(kWednesday, 12), true, Day(kSunday, 9)},
    };
    for (const auto& c : cases) {
        CTimeFilter filter;
        c.fill(filter);
        // Matches is handed its moment, while GetAccessEnd reads the clock. Both have to be given
        // the same time, or the two answers would belong to different moments.
        SetNow(c.now);
        EXPECT_EQ(filter.Matches(c.now), c.matches) << c.what;
        if (c.matches) {
            const CDateTime end = filter.GetAccessEnd();
            EXPECT_TRUE(end.IsValid()) << c.what;
            // Compared in whole seconds, because adding days and fractions of a day in doubles
            // need not give exactly the same bits.
            EXPECT_EQ(DateSeconds(end), DateSeconds(c.accessEnd)) << c.what;
        }
    }
}

// The next start may lie in the past. At 23:00 the slice from 20:00 to 24:00 is still running and
// gives 20:00 of the same day, whereas at 18:00 the slice from 09:00 to 17:00 is over and gives
// the following Monday. A caller that wants a start still to come has to compare it with the
// clock.
TEST_F(TimeFilterTest, NextStartsAndPeriodEnds) {
    struct Case {
        const char* what;
        std::unique_ptr<CTimeSlice> slice;
        CDateTime now;
        std::optional<CDateTime> nextStart;
    };
    Case cases[] = {
        {"Monday 09-17 seen Monday 18:00", Weekly(2, TimeOfDay(9), TimeOfDay(17)), Day(kMonday, 18),
         Day(kMonday + 7, 9)},
        {"Monday 09-17 seen Monday 08:00", Weekly(2, TimeOfDay(9), TimeOfDay(17)), Day(kMonday, 8),
         Day(kMonday, 9)},
        {"Monday 20-24 seen Monday 23:00", Weekly(2, TimeOfDay(20), TimeOfDay(24)), Day(kMonday, 23),
         Day(kMonday, 20)},
        {"whole Saturdays seen Wednesday", WholeDays(64), Day(kWednesday, 12), Day(kSaturday)},
        {"no day has no start", WholeDays(0), Day(kWednesday, 12), std::nullopt},
        {"absolute", Absolute(Day(kSunday, 7), Day(kSunday, 8)), Day(kWednesday), Day(kSunday, 7)},
    };
    for (auto& c : cases) {
        SetNow(c.now);
        // Begins as an invalid date, so that a start which was never written cannot be taken for a
        // real one.
        CDateTime start = CDateTime::Invalid();
        EXPECT_EQ(c.slice->GetNextStart(start), c.nextStart.has_value()) << c.what;
        if (c.nextStart) {
            EXPECT_EQ(DateSeconds(start), DateSeconds(*c.nextStart)) << c.what;
        }
    }

    // A slice that does not hold leaves the end alone; an empty mask never matches.
    CDateTime end = Day(kSunday);
    EXPECT_FALSE(Weekly(2, TimeOfDay(9), TimeOfDay(17))->GetPeriodEnd(Day(kTuesday, 10), end));
    EXPECT_EQ(end, Day(kSunday));
    EXPECT_FALSE(WholeDays(0)->Matches(Day(kWednesday, 12)));
    // Weekdays: the whole days of Monday to Friday end on Saturday.
    ASSERT_TRUE(WholeDays(62)->GetPeriodEnd(Day(kTuesday, 10), end));
    EXPECT_EQ(end, Day(kSaturday));
}

// The constructor reads the clock, so the time has to be set first. Since the time check is off,
// the two equal times do not make the slice empty: a new slice stands for every day.
TEST_F(TimeFilterTest, ANewSliceStartsAndEndsNow) {
    SetNow(Day(kWednesday, 12, 30));
    const CTimeSlice slice;
    EXPECT_EQ(slice.m_Settings.m_Every, 1u);
    EXPECT_EQ(slice.m_Settings.m_CheckTime, 0u);
    EXPECT_EQ(slice.m_Settings.m_EveryWhat, 127u);
    EXPECT_EQ(DateSeconds(slice.m_Settings.m_StartTime), DateSeconds(Day(kWednesday, 12, 30)));
    EXPECT_EQ(DateSeconds(slice.m_Settings.m_EndTime), DateSeconds(Day(kWednesday, 12, 30)));
}

// Three masks have words of their own: 127 is a day, 62 a weekday and 65, Sunday plus Saturday, a
// weekend. Other masks list their days, so 42 = 2 + 8 + 32 becomes M,W,F, and an empty one leaves
// "Every " with its trailing blank. An absolute slice shows its times even with the time check
// off, and its mask does not appear.
TEST_F(TimeFilterTest, Descriptions) {
    struct Case {
        DWORD every;
        DWORD checkTime;
        DWORD mask;
        const char* expected;
    };
    const Case cases[] = {
        {1, 0, 127, "Every day"},
        {1, 0, 62, "Every weekday"},
        {1, 0, 65, "Every weekend"},
        {1, 0, 42, "Every M,W,F"},
        {1, 0, 0, "Every "},
        {1, 0, 1, "Every Su"},
        {1, 0, 96, "Every F,S"},
        {1, 1, 42, "Every M,W,F from 08:00:00 to 18:30:15"},
        {1, 1, 127, "Every day from 08:00:00 to 18:30:15"},
        {0, 1, 127, "From 08:00:00 to 18:30:15"},
        {0, 0, 42, "From 08:00:00 to 18:30:15"},
    };
    for (const auto& c : cases) {
        const CTimeSlice slice(TimeSliceSettings{c.every, c.checkTime, c.mask, CDateTime(1899, 12, 30, 8),
                                                 CDateTime(1899, 12, 30, 18, 30, 15)});
        EXPECT_EQ(slice.GetDescription(), c.expected) << c.mask;
    }
}

// The timed recipient answers 1, which does not end the walk, so the untimed one is asked too and
// answers 2. The lower answer wins, and the access end has to be the winner's: the later recipient
// may not wipe out the end at 18:00.
TEST_F(TimeFilterTest, TimedRecipientKeepsItsAccessEndAgainstALaterHigherAnswer) {
    SetNow(Day(kWednesday, 12));
    CRight right;
    right.SetIncludeDefaultRights(0);
    auto timed = Everyone(1);
    timed->m_SpecifyTime = 1;
    timed->m_TimeFilter.AddInclusion(Weekly(62, TimeOfDay(8), TimeOfDay(18)));
    right.AddRecipient(std::move(timed));
    right.AddRecipient(Everyone(2));
    auto session = Session("alice", 1);
    EXPECT_EQ(right.GetRequiredSecurityLevel(session, RightsCheckStage::WithRequest), 1u);
    const auto [set, end] = session.m_State.GetAccessEnd();
    EXPECT_TRUE(set);
    EXPECT_EQ(DateSeconds(end), DateSeconds(Day(kWednesday, 18)));

    // The other way round the untimed recipient answers lower and its (absent) end stands.
    CRight reversed;
    reversed.SetIncludeDefaultRights(0);
    reversed.AddRecipient(Everyone(0));
    auto timedHigher = Everyone(1);
    timedHigher->m_SpecifyTime = 1;
    timedHigher->m_TimeFilter.AddInclusion(Weekly(62, TimeOfDay(8), TimeOfDay(18)));
    reversed.AddRecipient(std::move(timedHigher));
    auto other = Session("alice", 1);
    // An end is planted beforehand so that its removal can be seen. A limit left from an earlier
    // check must not cut short a grant that has none.
    other.SetAccessEnd(true, Day(kMonday));
    EXPECT_EQ(reversed.GetRequiredSecurityLevel(other, RightsCheckStage::WithRequest), 0u);
    EXPECT_FALSE(other.AccessEndSet());
}

// The session keeps the end that belongs to the deciding answer. In mode 1 the own right takes
// over only with a strictly lower level, so at 1 against 1 the default right's end stays. In mode
// 2 both have to hold, so the default's time limit applies even though the own answer, 1, is the
// higher one.
TEST_F(TimeFilterTest, DefaultRightsAndTheAccessEnd) {
    SetNow(Day(kWednesday, 12));
    struct Case {
        const char* what;
        DWORD mode;
        DWORD defaultMinimum;  // the default access right's one recipient, timed to 08-18
        DWORD ownMinimum;      // the right's one recipient, untimed
        bool endSet;
    };
    const Case cases[] = {
        {"mode 1, a tie: the default right was asked first", 1, 1, 1, true},
        {"mode 1, the own right answers lower", 1, 1, 0, false},
        {"mode 1, the default right answers lower", 1, 0, 1, true},
        {"mode 2, both must grant: the timed one's end", 2, 0, 1, true},
    };
    for (const auto& c : cases) {
        CRight& defaultAccess = *m_Engine.m_Rights.GetRight(kRightAccess);
        defaultAccess.m_Recipients.RemoveAll();
        auto timed = Everyone(c.defaultMinimum);
        timed->m_SpecifyTime = 1;
        timed->m_TimeFilter.AddInclusion(Weekly(62, TimeOfDay(8), TimeOfDay(18)));
        defaultAccess.AddRecipient(std::move(timed));
        CRight right(kRightAccess);
        right.SetIncludeDefaultRights(c.mode);
        right.AddRecipient(Everyone(c.ownMinimum));
        auto session = Session("alice", 2);
        // It is enough here that the right does not refuse; which level comes out of each mode is
        // tested with the right itself.
        EXPECT_LT(right.GetRequiredSecurityLevel(session, RightsCheckStage::WithRequest), 3u) << c.what;
        const auto [set, end] = session.m_State.GetAccessEnd();
        EXPECT_EQ(set, c.endSet) << c.what;
        if (c.endSet) {
            EXPECT_EQ(DateSeconds(end), DateSeconds(Day(kWednesday, 18))) << c.what;
        }
    }
}

// Asking for the level and asking for a match are two separate ways in, and both have to respect
// the filter and leave its end in the session. On Saturday the same recipient refuses both ways.
TEST_F(TimeFilterTest, RecipientsUseTheFilterAndSetTheAccessEnd) {
    auto recipient = Everyone();
    recipient->m_SpecifyTime = 1;
    recipient->m_TimeFilter.AddInclusion(Weekly(62, TimeOfDay(8), TimeOfDay(18)));
    auto session = Session("alice", 0);
    SetNow(Day(kSaturday, 12));
    EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, RightsCheckStage::BeforeRequest), 3u);
    EXPECT_FALSE(recipient->Matches(session, RightsCheckStage::BeforeRequest));
    SetNow(Day(kWednesday, 12));
    EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, RightsCheckStage::BeforeRequest), 0u);
    EXPECT_EQ(DateSeconds(session.m_State.GetAccessEnd().second), DateSeconds(Day(kWednesday, 18)));
    // Clears the end set by the call above, so that the check after Matches cannot succeed on a
    // leftover.
    session.SetAccessEnd(false, CDateTime());
    EXPECT_TRUE(recipient->Matches(session, RightsCheckStage::BeforeRequest));
    EXPECT_TRUE(session.AccessEndSet());
}

TEST_F(TimeFilterTest, AddingTheSameSliceTwiceKeepsOne) {
    CTimeFilter filter;
    auto slice = WholeDays(127);
    CTimeSlice* raw = slice.get();
    filter.AddInclusion(std::move(slice));
    // Two owners of one object would delete it twice. The filter therefore has to recognise a
    // slice it already holds and let go of this second pointer without deleting the slice.
    filter.AddInclusion(std::unique_ptr<CTimeSlice>(raw));  // the filter owns that very object already
    // A null slice is ignored, so the count below stays at 1.
    filter.AddInclusion(nullptr);
    EXPECT_EQ(filter.m_Inclusions.GetCount(), 1u);
}

// Summer time in central Europe: clocks go from 02:00 to 03:00 on 29 March 2026 (01:00 UTC) and from
// 03:00 back to 02:00 on 25 October 2026 (01:00 UTC). Slices are in local wall time.
TEST(TimeFilterZone, SummerTimeChanges) {
    // In this POSIX form, -1 means one hour ahead of UTC and M3.5.0 the last Sunday in March,
    // changing at the default 02:00. The change back is on the last Sunday in October at 03:00.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    ManualClock clock;
    ScopedClock useClock(clock);
    CTimeFilter spring;
    // Both days of change are Sundays, hence the mask 1. This slice spans the hour that the clocks
    // skip in March.
    spring.AddInclusion(Weekly(1, TimeOfDay(1), TimeOfDay(3, 30)));
    CTimeFilter autumn;
    // This slice lies within the hour that occurs twice in October. It therefore holds twice that
    // night, and 02:50 between the two is outside.
    autumn.AddInclusion(Weekly(1, TimeOfDay(2), TimeOfDay(2, 45)));
    struct Case {
        const char* what;
        CTimeFilter& filter;
        // The same moment in two forms: the UTC date drives the clock, and the local one is what
        // the conversion has to yield.
        CDateTime utc;
        CDateTime local;
        bool matches;
    };
    const Case cases[] = {
        {"spring, 01:30 winter time", spring, CDateTime(2026, 3, 29, 0, 30), CDateTime(2026, 3, 29, 1, 30),
         true},
        {"spring, last second of winter time", spring, CDateTime(2026, 3, 29, 0, 59, 59),
         CDateTime(2026, 3, 29, 1, 59, 59), true},
        {"spring, first second of summer time", spring, CDateTime(2026, 3, 29, 1), CDateTime(2026, 3, 29, 3),
         true},
        {"spring, 03:31 summer time", spring, CDateTime(2026, 3, 29, 1, 31), CDateTime(2026, 3, 29, 3, 31),
         false},
        {"autumn, 02:15 summer time", autumn, CDateTime(2026, 10, 25, 0, 15), CDateTime(2026, 10, 25, 2, 15),
         true},
        {"autumn, 02:50 summer time", autumn, CDateTime(2026, 10, 25, 0, 50), CDateTime(2026, 10, 25, 2, 50),
         false},
        {"autumn, 02:15 again in winter time", autumn, CDateTime(2026, 10, 25, 1, 15),
         CDateTime(2026, 10, 25, 2, 15), true},
    };
    for (const auto& c : cases) {
        clock.SetWallTime(UtcInstant(c.utc));
        const CDateTime now(CurrentTimeAsDate());
        EXPECT_EQ(DateSeconds(now), DateSeconds(c.local)) << c.what;
        // Takes the time converted from the clock, not the one from the table, so the conversion
        // and the slice are tested together as they would be used.
        EXPECT_EQ(c.filter.Matches(now), c.matches) << c.what;
    }

    // A grant at 01:30 winter time runs to 03:30 local: one hour of real time, across the change.
    clock.SetWallTime(UtcInstant(CDateTime(2026, 3, 29, 0, 30)));
    const CDateTime end = spring.GetAccessEnd();
    EXPECT_EQ(DateSeconds(end), DateSeconds(CDateTime(2026, 3, 29, 3, 30)));
    // Turning the end back into an instant has to apply summer time, which is in force at 03:30,
    // and gives 01:30 UTC. Adding the two hours of wall time between 01:30 and 03:30 to the
    // starting instant would give 02:30 UTC, an hour too much.
    std::time_t endInstant = 0;
    ASSERT_TRUE(end.ToTimeT(endInstant));
    EXPECT_EQ(std::chrono::system_clock::from_time_t(endInstant), UtcInstant(CDateTime(2026, 3, 29, 1, 30)));
}

}  // namespace
}  // namespace kelvane::test
