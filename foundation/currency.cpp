/*
 * Builds, combines and compares money amounts held as a 64-bit count and a status. Addition and
 * subtraction merge the operands' statuses through Combine and touch the counts only when both are
 * valid. Overflow is caught by checked built-ins, because plain signed overflow is undefined in
 * C++.
 */
#include "foundation/currency.h"

#include <limits>

namespace kelvane {

CCurrency CCurrency::FromHiLo(LONG high, DWORD low) {
    // `low` is unsigned, so its top bit does not spill into the high half: high -1 with low
    // 0xFFFFFFFF gives the count -1.
    const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
    return FromCount(static_cast<std::int64_t>(bits));
}

CCurrency CCurrency::FromUnits(std::int64_t units, int fraction) {
    std::int64_t count = 0;
    if (fraction < 0 || fraction >= kScale || __builtin_mul_overflow(units, kScale, &count)) {
        return Invalid();
    }
    // Units -2 with fraction 5000 give -20000 - 5000 = -25000, which is -2.5. Zero units count as
    // positive, so -0.5 cannot be built here.
    const std::int64_t signedFraction = units < 0 ? -fraction : fraction;
    if (__builtin_add_overflow(count, signedFraction, &count)) {
        return Invalid();
    }
    return FromCount(count);
}

ValueStatus CCurrency::Combine(ValueStatus a, ValueStatus b) {
    if (a == ValueStatus::Invalid || b == ValueStatus::Invalid) {
        return ValueStatus::Invalid;
    }
    if (a == ValueStatus::Null || b == ValueStatus::Null) {
        return ValueStatus::Null;
    }
    return ValueStatus::Valid;
}

CCurrency CCurrency::operator+(const CCurrency& other) const {
    const ValueStatus status = Combine(m_Status, other.m_Status);
    std::int64_t sum = 0;
    if (status != ValueStatus::Valid) {
        return CCurrency(0, status);
    }
    if (__builtin_add_overflow(m_Count, other.m_Count, &sum)) {
        return Invalid();
    }
    return FromCount(sum);
}

CCurrency CCurrency::operator-(const CCurrency& other) const {
    const ValueStatus status = Combine(m_Status, other.m_Status);
    std::int64_t difference = 0;
    if (status != ValueStatus::Valid) {
        return CCurrency(0, status);
    }
    if (__builtin_sub_overflow(m_Count, other.m_Count, &difference)) {
        return Invalid();
    }
    return FromCount(difference);
}

CCurrency CCurrency::operator-() const {
    // Going through subtraction keeps its checks: the smallest count has no positive twin and
    // becomes invalid, and null stays null.
    return CCurrency() - *this;
}

CCurrency CCurrency::operator*(std::int64_t factor) const {
    std::int64_t product = 0;
    if (!IsValid()) {
        return *this;
    }
    if (__builtin_mul_overflow(m_Count, factor, &product)) {
        return Invalid();
    }
    return FromCount(product);
}

CCurrency CCurrency::operator/(std::int64_t divisor) const {
    if (!IsValid()) {
        return *this;
    }
    // Both cases are undefined in C++, so they are refused before dividing; the smallest count
    // divided by -1 would be 2^63, one more than fits.
    if (divisor == 0 || (m_Count == std::numeric_limits<std::int64_t>::min() && divisor == -1)) {
        return Invalid();
    }
    return FromCount(m_Count / divisor);
}

bool CCurrency::operator==(const CCurrency& other) const {
    // SetStatus can leave a count behind in a null or invalid value, so counts matter only between
    // valid ones.
    return m_Status == other.m_Status && (!IsValid() || m_Count == other.m_Count);
}

std::strong_ordering CCurrency::operator<=>(const CCurrency& other) const {
    if (m_Status != other.m_Status || !IsValid()) {
        return m_Status <=> other.m_Status;
    }
    return m_Count <=> other.m_Count;
}

}  // namespace kelvane
