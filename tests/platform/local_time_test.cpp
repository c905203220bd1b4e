#include "platform/local_time.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/scoped_time_zone.h"

namespace kelvane {
namespace {

long OffsetNow() {
    return ToLocalTime(std::chrono::system_clock::now()).utcOffsetSeconds;
}

// Conversions do not ask the file system about the machine's zone every time; a TZ set, changed or
// removed still counts from the very next conversion.
TEST(LocalTimeTest, AChangedTimeZoneCountsAtTheNextConversion) {
    if (std::getenv("TZ") != nullptr) {
        GTEST_SKIP() << "the machine's own zone is read only without TZ";
    }
    const long machine = OffsetNow();
    // A zone whose offset differs from the machine's, so that each switch shows.
    const char* other = machine == 13 * 3600 ? "XST-12" : "XST-13";
    const long otherOffset = machine == 13 * 3600 ? 12 * 3600 : 13 * 3600;
    for (int round = 0; round < 3; ++round) {
        {
            test::ScopedZone zone(other);
            EXPECT_EQ(OffsetNow(), otherOffset) << "round " << round;
            test::ScopedZone zero("UTC0");
            EXPECT_EQ(OffsetNow(), 0) << "round " << round;
        }
        EXPECT_EQ(OffsetNow(), machine) << "round " << round;
        EXPECT_EQ(OffsetNow(), machine) << "round " << round;
    }
}

}  // namespace
}  // namespace kelvane
