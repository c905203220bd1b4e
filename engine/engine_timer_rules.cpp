/*
 * Paces a repeating tick: EndRun stores the end time that the next ShouldRun measures from, and
 * CountTick picks the work in between.
 */
#include "engine/engine_timer_rules.h"

namespace kelvane {

bool EngineTimerRules::ShouldRun(std::uint64_t nowMs) const {
    // Before any run has ended, or when the clock has gone back, the tick runs at once.
    return !lastRunEnd_ || nowMs < *lastRunEnd_ || nowMs - *lastRunEnd_ >= kMinimumPauseMs;
}

EngineTimerRules::Work EngineTimerRules::CountTick() {
    const std::uint32_t before = counter_++;
    Work work;
    work.sweepLeases = before % 30 == 0;
    work.saveUserCounters = counter_ % 60 == 0;
    return work;
}

bool EngineTimerRules::EndRun(std::uint64_t startMs, std::uint64_t endMs, std::uint64_t* elapsedMs) {
    lastRunEnd_ = endMs;
    *elapsedMs = endMs >= startMs ? endMs - startMs : 0;
    return *elapsedMs > kSlowRunMs;
}

}  // namespace kelvane
