#pragma once
// MinuteBoundaryTimer: a timer of the wall clock that becomes due at every whole minute
// (hh:mm:00.000), for a thread that waits on its descriptor together with its message queue
// (AddWaitSource in platform/thread_messages.h).
//
// 1. The timer is armed at an absolute instant of the wall clock, so that its ticks never drift by
//    the time their work takes, and a late wake is never followed by a short period.
// 2. Setting the system clock cancels the armed instant; Consume then answers false and arms the
//    next whole minute of the new time, so that a clock set back or forward never leaves it asleep.
// 3. A whole minute of UTC is a whole minute of local time in every zone whose offset is whole
//    minutes (all zones in use).
//
// Threads: one owner thread arms, consumes and destroys it; Fd may be read from any thread.

#include <chrono>

namespace kelvane {

class MinuteBoundaryTimer {
  public:
    // Throws std::system_error when the system gives no timer.
    MinuteBoundaryTimer();
    ~MinuteBoundaryTimer();
    MinuteBoundaryTimer(const MinuteBoundaryTimer&) = delete;
    MinuteBoundaryTimer& operator=(const MinuteBoundaryTimer&) = delete;

    // Readable when the armed minute has come or the clock was set.
    int Fd() const { return m_Fd; }
    // Arms the timer for the first whole minute after the current wall time.
    void ArmNextMinute();
    // Takes what made the descriptor readable and arms the next minute. True when a minute boundary
    // has passed, false when the clock was set (or nothing was due).
    bool Consume();

  private:
    int m_Fd = -1;
};

// The first whole minute of the wall clock strictly after `now`.
std::chrono::sys_seconds NextMinuteBoundary(std::chrono::system_clock::time_point now);

}  // namespace kelvane
