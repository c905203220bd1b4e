/*
 * Drives the timer rules with made-up millisecond clock values, so no test sleeps. A tick passes
 * ShouldRun, then CountTick, which tells the work due, then EndRun, which reports the run's length
 * and sets the moment from which the next ShouldRun measures its gap.
 */
#include "engine/engine_timer_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane {
namespace {

// Runs `count` ticks 2000 ms apart, each run taking 10 ms, and answers which counted ticks (from 1)
// swept and which saved.
void RunTicks(EngineTimerRules& rules, int count, std::vector<int>& sweeps, std::vector<int>& saves) {
    std::uint64_t now = 0;
    for (int tick = 1; tick <= count; ++tick, now += 2000) {
        // A failed ASSERT leaves this helper alone; the caller goes on and then fails on the
        // shortened lists.
        ASSERT_TRUE(rules.ShouldRun(now));
        const auto work = rules.CountTick();
        std::uint64_t elapsed = 0;
        EXPECT_FALSE(rules.EndRun(now, now + 10, &elapsed));
        if (work.sweepLeases) {
            sweeps.push_back(tick);
        }
        if (work.saveUserCounters) {
            saves.push_back(tick);
        }
    }
}

TEST(EngineTimerRulesTest, SweepOnFirstOfEveryThirtyAndSaveOnEverySixtieth) {
    EngineTimerRules rules;
    std::vector<int> sweeps;
    std::vector<int> saves;
    // 121 is 4 * 30 + 1, the least count that shows a fifth sweep and so proves that the cycle
    // repeats past the second save.
    RunTicks(rules, 121, sweeps, saves);
    EXPECT_EQ(sweeps, (std::vector<int>{1, 31, 61, 91, 121}));
    EXPECT_EQ(saves, (std::vector<int>{60, 120}));
    EXPECT_EQ(rules.CountedTicks(), 121u);
}

TEST(EngineTimerRulesTest, TickSoonAfterTheLastRunIsDroppedAndNotCounted) {
    struct Case {
        std::uint64_t lastEnd;
        std::uint64_t now;
        bool runs;
    };
    // The gap counts from the end of the last run: 999 ms drops the tick, 1000 ms lets it run.
    const Case cases[] = {
        {5000, 5000, false},
        {5000, 5999, false},
        {5000, 6000, true},
        {5000, 9000, true},
    };
    for (const auto& c : cases) {
        EngineTimerRules rules;
        EXPECT_TRUE(rules.ShouldRun(0)) << "the first tick always runs";
        rules.CountTick();
        std::uint64_t elapsed = 0;
        rules.EndRun(0, c.lastEnd, &elapsed);
        EXPECT_EQ(rules.ShouldRun(c.now), c.runs) << c.now - c.lastEnd << " ms after the end";
        EXPECT_EQ(rules.CountedTicks(), 1u);
    }
}

TEST(EngineTimerRulesTest, RunLongerThanTwoSecondsIsSlow) {
    EngineTimerRules rules;
    std::uint64_t elapsed = 0;
    // The limit is exclusive: exactly 2000 ms is not slow yet.
    EXPECT_FALSE(rules.EndRun(100, 2100, &elapsed));
    EXPECT_EQ(elapsed, 2000u);
    EXPECT_TRUE(rules.EndRun(100, 2101, &elapsed));
    EXPECT_EQ(elapsed, 2001u);
}

}  // namespace
}  // namespace kelvane
