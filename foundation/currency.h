#pragma once
// CCurrency: an amount of money as a signed 64-bit count of ten-thousandths of a unit (2.5 units is
// the count 25000) with a status.
//
// Arithmetic: a result is invalid when an operand is invalid or the operation overflows 64 bits (or
// divides by zero), null when an operand is null, else valid. Multiplication and division take plain
// integers and truncate toward zero. Values are plain data: copy freely.

#include <compare>
#include <cstdint>

#include "foundation/value_status.h"

namespace kelvane {

class CCurrency {
  public:
    static constexpr std::int64_t kScale = 10000;

    // Zero, valid.
    CCurrency() = default;
    // The count of ten-thousandths, valid.
    static CCurrency FromCount(std::int64_t count) { return CCurrency(count, ValueStatus::Valid); }
    // Joins the high and low 32 bits of the count, as the registry keeps them; valid.
    static CCurrency FromHiLo(LONG high, DWORD low);
    // Whole units plus ten-thousandths (0 to 9999, taking the sign of `units`); invalid on overflow
    // or when `fraction` lies outside 0 to 9999.
    static CCurrency FromUnits(std::int64_t units, int fraction = 0);
    static CCurrency Null() { return CCurrency(0, ValueStatus::Null); }
    static CCurrency Invalid() { return CCurrency(0, ValueStatus::Invalid); }

    ValueStatus GetStatus() const { return m_Status; }
    void SetStatus(ValueStatus status) { m_Status = status; }
    bool IsValid() const { return m_Status == ValueStatus::Valid; }

    std::int64_t GetCount() const { return m_Count; }
    LONG GetHi() const { return static_cast<LONG>(static_cast<std::uint64_t>(m_Count) >> 32); }
    DWORD GetLo() const { return static_cast<DWORD>(static_cast<std::uint64_t>(m_Count)); }
    // Whole units, truncated toward zero (-1.5 gives -1).
    std::int64_t GetWholeUnits() const { return m_Count / kScale; }

    CCurrency operator+(const CCurrency& other) const;
    CCurrency operator-(const CCurrency& other) const;
    CCurrency operator-() const;
    CCurrency operator*(std::int64_t factor) const;
    CCurrency operator/(std::int64_t divisor) const;
    CCurrency& operator+=(const CCurrency& other) { return *this = *this + other; }
    CCurrency& operator-=(const CCurrency& other) { return *this = *this - other; }

    // Same status and, for valid values, the same count. Ordering is only meaningful between valid
    // values (others order by status).
    bool operator==(const CCurrency& other) const;
    std::strong_ordering operator<=>(const CCurrency& other) const;

  private:
    CCurrency(std::int64_t count, ValueStatus status) : m_Count(count), m_Status(status) {}
    // The status of a result from the statuses of its operands, before overflow is considered.
    static ValueStatus Combine(ValueStatus a, ValueStatus b);

    std::int64_t m_Count = 0;
    ValueStatus m_Status = ValueStatus::Valid;
};

}  // namespace kelvane
