#pragma once
// The rules of the engine's 2000 ms timer, apart from the work itself, so that they can be tested
// with any clock:
// - a tick that comes less than 1000 ms after the end of the previous run is dropped and not counted,
//   so that a backlog of ticks does not pile up work;
// - the 1st, 31st, 61st ... counted tick sweeps the leases and purges the DNS cache;
// - the 60th, 120th ... counted tick saves the users' counters;
// - a run longer than 2000 ms is reported.
// Used by the engine thread alone.

#include <cstdint>
#include <optional>

namespace kelvane {

class EngineTimerRules {
  public:
    static constexpr std::uint64_t kTimerPeriodMs = 2000;
    static constexpr std::uint64_t kMinimumPauseMs = 1000;
    static constexpr std::uint64_t kSlowRunMs = 2000;

    struct Work {
        bool sweepLeases = false;  // with the DNS cache purge
        bool saveUserCounters = false;
    };

    // False when a tick at `nowMs` must be dropped.
    bool ShouldRun(std::uint64_t nowMs) const;

    // Counts a tick that runs and answers the work it does.
    Work CountTick();

    // Records the end of a run that started at `startMs`; answers true when it was slow, with its
    // length in `*elapsedMs`.
    bool EndRun(std::uint64_t startMs, std::uint64_t endMs, std::uint64_t* elapsedMs);

    std::uint32_t CountedTicks() const { return counter_; }

  private:
    std::uint32_t counter_ = 0;
    std::optional<std::uint64_t> lastRunEnd_;
};

}  // namespace kelvane
