#pragma once
// ScheduleMinuteWalk: which local minutes a tick of the scheduler's timer tests. It remembers the last
// minute tested, so that every minute is tested once:
//
// 1. A tick tests each minute of the wall clock after the last one tested, up to the tick's own
//    minute: a late tick (a busy machine, a clock set forward) makes up the minutes it missed.
// 2. More than kMaxMissedMinutes missed minutes are skipped, and only the tick's own minute is
//    tested: a clock set forward by days does not run a day of events at once.
// 3. A minute is tested only when its local time lies after the last local minute tested, so that a
//    clock set back, or the hour that a change from daylight-saving time repeats, tests no minute
//    twice; the local minutes that a change to daylight-saving time leaves out are never tested.
//
// A pure object of values; the scheduler's thread owns it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/date_time.h"

namespace kelvane {

class ScheduleMinuteWalk {
  public:
    static constexpr std::int64_t kMaxMissedMinutes = 60;

    struct Step {
        // The local minutes to test, oldest first, each with second 0.
        std::vector<CDateTime> minutes;
        // How many missed minutes were skipped (rule 2); 0 normally.
        std::int64_t skipped = 0;
    };

    // The minutes that a tick at `now` tests; remembers them as tested.
    Step Advance(std::chrono::system_clock::time_point now);

  private:
    std::optional<std::chrono::sys_seconds> m_LastUtcMinute;
    // The last local minute tested, as minutes counted from 30 December 1899 00:00 local time.
    std::optional<std::int64_t> m_LastLocalMinute;
};

}  // namespace kelvane
