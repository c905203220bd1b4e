/*
 * Turns the time of a tick into the list of local minutes to test. Advance steps in UTC, where
 * minutes run on evenly, and compares in local time through LocalMinuteOf, whose ordinal makes two
 * local times comparable as plain numbers.
 */
#include "admin/schedule_minute_walk.h"

#include "platform/local_time.h"

namespace kelvane {

namespace {

struct LocalMinute {
    CDateTime date;
    std::int64_t ordinal = 0;
};

LocalMinute LocalMinuteOf(std::chrono::sys_seconds utcMinute) {
    using namespace std::chrono;
    const LocalTimeParts parts = ToLocalTime(utcMinute);
    const local_days day{year(parts.year) / month(static_cast<unsigned>(parts.month)) /
                         std::chrono::day(static_cast<unsigned>(parts.day))};
    const local_days zero{year(1899) / December / 30};
    // 1 January 1900 00:05 gives 2 * 1440 + 5 = 2885.
    const std::int64_t ordinal = (day - zero).count() * 1440 + parts.hour * 60 + parts.minute;
    return {CDateTime(parts.year, parts.month, parts.day, parts.hour, parts.minute, 0), ordinal};
}

}  // namespace

ScheduleMinuteWalk::Step ScheduleMinuteWalk::Advance(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const sys_seconds current = time_point_cast<seconds>(floor<minutes>(now));
    Step step;
    sys_seconds first = current;
    if (m_LastUtcMinute) {
        // Last 10:00 and now 10:03 gives 2 missed, so 10:01 to 10:03 are tried. A second tick in
        // the same minute gives -1, and a clock set back gives less; then only the current minute
        // is tried.
        const std::int64_t missed = duration_cast<minutes>(current - *m_LastUtcMinute).count() - 1;
        if (missed > kMaxMissedMinutes) {
            step.skipped = missed;
        } else if (missed >= 0) {
            first = *m_LastUtcMinute + minutes(1);
        }
    }
    for (sys_seconds minute = first; minute <= current; minute += minutes(1)) {
        const LocalMinute local = LocalMinuteOf(minute);
        if (!m_LastLocalMinute || local.ordinal > *m_LastLocalMinute) {
            step.minutes.push_back(local.date);
            m_LastLocalMinute = local.ordinal;
        }
    }
    m_LastUtcMinute = current;
    return step;
}

}  // namespace kelvane
