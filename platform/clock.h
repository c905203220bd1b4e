#pragma once
// The engine's one source of "now". Code that measures intervals asks MonotonicMs(), a 64-bit count of
// milliseconds that never wraps and never goes back; code that needs the date asks WallTime(). Tests
// replace the clock with a ManualClock to make time-dependent rules deterministic.
//
// The clock governs what code reads as the time. Thread timers and message waits run on the real
// monotonic time of the machine whatever clock is installed, so a test clock never stalls a thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvane {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; only differences mean anything.
    virtual std::uint64_t MonotonicMs() const = 0;
    // The current UTC instant.
    virtual std::chrono::system_clock::time_point WallTime() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
  public:
    std::uint64_t MonotonicMs() const override;
    std::chrono::system_clock::time_point WallTime() const override;
};

// A clock that moves only when told to. Any thread may read or move it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::uint64_t monotonicMs = 0, std::chrono::system_clock::time_point wallTime =
                                                            std::chrono::system_clock::time_point{});
    std::uint64_t MonotonicMs() const override;
    std::chrono::system_clock::time_point WallTime() const override;
    // Moves both the monotonic count and the wall time forward.
    void Advance(std::chrono::milliseconds step);
    void SetWallTime(std::chrono::system_clock::time_point wallTime);

  private:
    std::atomic<std::uint64_t> monotonicMs_;
    std::atomic<std::chrono::system_clock::rep> wallTicks_;
};

// The clock in use: the SystemClock unless a test installed another.
const Clock& CurrentClock();

// Installs `clock` (not owned; it must outlive its use) or, with nullptr, the SystemClock again. Meant
// for tests, before the threads that read the clock start or while they are quiet.
void SetClock(const Clock* clock);

// Installs a clock for the life of the scope.
class ScopedClock {
  public:
    explicit ScopedClock(const Clock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// CurrentClock().MonotonicMs(): the tick count of the engine.
std::uint64_t GetTickCount64();

}  // namespace kelvane
