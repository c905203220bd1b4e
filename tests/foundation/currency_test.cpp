// Currency values: signed 64-bit ten-thousandths with statuses, invalid on overflow.

#include "foundation/currency.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvane {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Currency, UnitsAndHalves) {
    // The fraction takes the sign of the units: -1 and 5000 give -(10000 + 5000) = -15000, not
    // -5000. It must stay below 10000, a full unit.
    EXPECT_EQ(CCurrency::FromUnits(2, 5000).GetCount(), 25000);
    EXPECT_EQ(CCurrency::FromUnits(-1, 5000).GetCount(), -15000);
    EXPECT_EQ(CCurrency::FromUnits(0, 10000).GetStatus(), ValueStatus::Invalid);
    // Scaling by 10000 would give about ten times the 64-bit maximum.
    EXPECT_EQ(CCurrency::FromUnits(kMax / 1000).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ(CCurrency::FromCount(-15000).GetWholeUnits(), -1);

    // The high half is signed and the low half unsigned. 0x123456789A splits into 0x12 and
    // 0x3456789A, so it fails if either half is dropped.
    for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{0x123456789A}, kMin, kMax}) {
        const CCurrency amount = CCurrency::FromCount(count);
        EXPECT_EQ(CCurrency::FromHiLo(amount.GetHi(), amount.GetLo()).GetCount(), count);
    }
    EXPECT_EQ(CCurrency::FromCount(-1).GetHi(), -1);
    EXPECT_EQ(CCurrency::FromCount(-1).GetLo(), 0xFFFFFFFFu);
}

TEST(Currency, OverflowMakesTheResultInvalid) {
    const CCurrency max = CCurrency::FromCount(kMax);
    const CCurrency min = CCurrency::FromCount(kMin);
    const CCurrency one = CCurrency::FromCount(1);
    EXPECT_EQ((max + one).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((min - one).GetStatus(), ValueStatus::Invalid);
    // The minimum has no positive counterpart in 64 bits, so negating it overflows, and so does
    // dividing it by -1 below.
    EXPECT_EQ((-min).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((max * 2).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((min / -1).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((one / 0).GetStatus(), ValueStatus::Invalid);
    // Evaluated from the left, this steps down before stepping up and never leaves the range.
    EXPECT_EQ(max - one + one, max);
}

// Invalid outranks Null, and Null outranks a valid amount, on either side of the operator.
TEST(Currency, StatusesOfOperands) {
    const CCurrency valid = CCurrency::FromCount(5);
    EXPECT_EQ((valid + CCurrency::Null()).GetStatus(), ValueStatus::Null);
    EXPECT_EQ((CCurrency::Null() - valid).GetStatus(), ValueStatus::Null);
    EXPECT_EQ((CCurrency::Invalid() + CCurrency::Null()).GetStatus(), ValueStatus::Invalid);
    EXPECT_EQ((CCurrency::Invalid() * 3).GetStatus(), ValueStatus::Invalid);
}

TEST(Currency, ChargesTruncateTowardZero) {
    // 105 bytes at 2.5000 per MiB: units 1, charge 25000 * 1 / 10000 = 2 ten-thousandths.
    EXPECT_EQ((CCurrency::FromUnits(2, 5000) * 1 / 10000).GetCount(), 2);
    // -2.5 becomes -2, where rounding down would give -3.
    EXPECT_EQ((CCurrency::FromCount(-25000) * 1 / 10000).GetCount(), -2);
    CCurrency balance = CCurrency::FromUnits(10);
    balance -= CCurrency::FromUnits(1, 5000);
    balance -= CCurrency::FromUnits(1);
    // In counts: 100000 - 15000 - 10000 = 75000.
    EXPECT_EQ(balance, CCurrency::FromUnits(7, 5000));
    // A default-constructed amount compares as zero.
    EXPECT_LT(CCurrency::FromCount(-1), CCurrency());
}

}  // namespace
}  // namespace kelvane
