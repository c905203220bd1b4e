/*
 * Serves the time through one atomic pointer to the installed clock. CurrentClock loads it and
 * GetTickCount64 reads through it, so a swap by SetClock shows at the next call, while a reference
 * fetched earlier still names the old clock. SetClock maps null to systemClock, which lets
 * CurrentClock dereference without a check.
 */
#include "platform/clock.h"

namespace kelvane {

namespace {

const SystemClock systemClock;
std::atomic<const Clock*> installedClock{&systemClock};

}  // namespace

std::uint64_t SystemClock::MonotonicMs() const {
    auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

std::chrono::system_clock::time_point SystemClock::WallTime() const {
    return std::chrono::system_clock::now();
}

ManualClock::ManualClock(std::uint64_t monotonicMs, std::chrono::system_clock::time_point wallTime)
    : monotonicMs_(monotonicMs), wallTicks_(wallTime.time_since_epoch().count()) {}

std::uint64_t ManualClock::MonotonicMs() const {
    return monotonicMs_.load();
}

std::chrono::system_clock::time_point ManualClock::WallTime() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wallTicks_.load()));
}

// The two counters are separate atomics, so a reader on another thread may see the count moved and
// the wall time not yet.
void ManualClock::Advance(std::chrono::milliseconds step) {
    monotonicMs_ += static_cast<std::uint64_t>(step.count());
    wallTicks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step).count();
}

void ManualClock::SetWallTime(std::chrono::system_clock::time_point wallTime) {
    wallTicks_ = wallTime.time_since_epoch().count();
}

const Clock& CurrentClock() {
    return *installedClock.load();
}

void SetClock(const Clock* clock) {
    installedClock = clock != nullptr ? clock : &systemClock;
}

std::uint64_t GetTickCount64() {
    return CurrentClock().MonotonicMs();
}

}  // namespace kelvane
