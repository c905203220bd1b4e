/*
 * Checks that the tick count and wall time follow the real clock by default and a manual one while
 * a ScopedClock is in force.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, SystemClockIsMonotonicAndCurrent) {
    std::uint64_t first = GetTickCount64();
    std::uint64_t second = GetTickCount64();
    EXPECT_LE(first, second);
    auto wall = CurrentClock().WallTime();
    // The two readings are taken at different moments, so they are compared with some slack.
    EXPECT_LT(std::chrono::abs(wall - std::chrono::system_clock::now()), 5s);
}

TEST(ClockTest, ManualClockReplacesTheClockForItsScope) {
    ManualClock manual(5'000'000'000ull, std::chrono::system_clock::time_point(100s));
    {
        ScopedClock scoped(manual);
        EXPECT_EQ(GetTickCount64(), 5'000'000'000ull);  // past 32 bits: no wrap
        // One advance moves both readings: ticks by 1500 and wall time from 100 s to 101.5 s.
        manual.Advance(1500ms);
        EXPECT_EQ(GetTickCount64(), 5'000'001'500ull);
        EXPECT_EQ(CurrentClock().WallTime(), std::chrono::system_clock::time_point(101500ms));
    }
    EXPECT_NE(&CurrentClock(), &manual);
}

}  // namespace
}  // namespace kelvane
