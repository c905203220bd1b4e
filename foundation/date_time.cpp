/*
 * Converts between the stored day number, calendar fields and time_t, and does date arithmetic.
 * The stored number is folded below zero, so ToLinear unfolds it before a sum, comparison or
 * rounding, and FromLinear folds a result again before it is stored. Calendar conversion runs on
 * whole days since 1970 in DaysFromCivil and CivilFromDays, with kEpochOffsetDays bridging the two
 * day counts. The single-field getters go through GetFields, so they share its rounding.
 */
#include "foundation/date_time.h"

#include <cmath>
#include <cstdint>

namespace kelvane {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1 January 1970 back to 30 December 1899.
constexpr std::int64_t kEpochOffsetDays = 25569;

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day at the very end; January and
    // February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 first
    // makes the division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1 January 1970 counted from 1 March of year 0, so that date
    // comes out as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Runs the steps of DaysFromCivil backwards; `z` is in days since 1 January 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // `mp` counts months from March, so 10 and 11 are January and February, which the next line
    // moves into the following year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already be 1 to 12, as it indexes the table.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The stored number counts whole days towards the past below zero but the time of day forwards, so
// it is not monotonic there. Arithmetic and comparison use a plain count of days instead.
double ToLinear(double days) {
    if (days >= 0.0) {
        return days;
    }
    // -1.25 becomes -1 + 0.25 = -0.75, a quarter of a day after the start of day -1.
    const double whole = std::trunc(days);
    return whole + (whole - days);
}

double FromLinear(double linear) {
    if (linear >= 0.0) {
        return linear;
    }
    // Rounds down to the start of the day: -0.75 gives day -1 and time 0.25, stored as -1.25.
    const double whole = std::floor(linear);
    const double time = linear - whole;
    return time == 0.0 ? whole : whole - time;
}

bool InRange(double linear) {
    // The upper bound is the midnight after the last day and is excluded, so the whole of 31
    // December 9999 passes.
    return linear >= CDateTime::kFirstDay && linear < CDateTime::kLastDay + 1.0;
}

}  // namespace

CDateTime::CDateTime(double days) : m_Days(days) {
    // The range test needs the unfolded number: -657434.75 is 18:00 on the first valid day,
    // although it is below kFirstDay.
    if (std::isnan(days) || !InRange(ToLinear(days))) {
        m_Status = ValueStatus::Invalid;
    }
}

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The order matters: the month is tested before DaysInMonth uses it as an index.
    const bool fieldsValid = year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                             day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                             minute <= 59 && second >= 0 && second <= 59;
    if (!fieldsValid) {
        m_Status = ValueStatus::Invalid;
        return;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffsetDays;
    const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
    m_Days = FromLinear(static_cast<double>(days) + time);
}

CDateTime CDateTime::Null() {
    return CDateTime(0.0, ValueStatus::Null);
}

CDateTime CDateTime::Invalid() {
    return CDateTime(0.0, ValueStatus::Invalid);
}

CDateTime CDateTime::FromTimeT(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        return Invalid();
    }
    // A leap second shows as second 60; the date value has no room for it.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    // The constructor checks the fields again, so a local year outside 100 to 9999 gives an
    // invalid date.
    return CDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     second);
}

bool CDateTime::GetFields(Fields& fields) const {
    if (!IsValid()) {
        return false;
    }
    // Most seconds have no exact binary fraction of a day, so cutting off could show one second
    // too few. Rounding may carry into the next day.
    const auto seconds = static_cast<std::int64_t>(std::llround(ToLinear(m_Days) * kSecondsPerDay));
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    // Division truncates toward zero, so moments before day 0 are moved to the day below: -64800
    // seconds gives day 0 and -64800, corrected to day -1 and 21600, which is 06:00.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    Fields result;
    CivilFromDays(days - kEpochOffsetDays, result.year, result.month, result.day);
    result.hour = static_cast<int>(secondOfDay / 3600);
    result.minute = static_cast<int>(secondOfDay / 60 % 60);
    result.second = static_cast<int>(secondOfDay % 60);
    // Day 0 was a Saturday.
    result.dayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
    result.dayOfYear = static_cast<int>(days - kEpochOffsetDays - DaysFromCivil(result.year, 1, 1)) + 1;
    fields = result;
    return true;
}

// Like the getters below, this converts the whole date for one field; GetFields does it once for
// several.
int CDateTime::GetYear() const {
    Fields f;
    return GetFields(f) ? f.year : -1;
}

int CDateTime::GetMonth() const {
    Fields f;
    return GetFields(f) ? f.month : -1;
}

int CDateTime::GetDay() const {
    Fields f;
    return GetFields(f) ? f.day : -1;
}

int CDateTime::GetHour() const {
    Fields f;
    return GetFields(f) ? f.hour : -1;
}

int CDateTime::GetMinute() const {
    Fields f;
    return GetFields(f) ? f.minute : -1;
}

int CDateTime::GetSecond() const {
    Fields f;
    return GetFields(f) ? f.second : -1;
}

int CDateTime::GetDayOfWeek() const {
    Fields f;
    return GetFields(f) ? f.dayOfWeek : -1;
}

bool CDateTime::ToTimeT(std::time_t& time) const {
    Fields f;
    if (!GetFields(f)) {
        return false;
    }
    std::tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_isdst = -1;  // let the C library decide whether summer time applies
    const std::time_t result = std::mktime(&local);
    if (result == static_cast<std::time_t>(-1)) {
        return false;
    }
    // Written only on success, so the caller's value survives a failure.
    time = result;
    return true;
}

CDateTime CDateTime::operator+(double days) const {
    if (!IsValid()) {
        return *this;
    }
    // Adding 0.5 to -1.25 gives -0.75 + 0.5 = -0.25, stored as -1.75, 18:00 on the same day.
    // Adding to the raw number would give -0.75, which reads as 18:00 a day later.
    const double linear = ToLinear(m_Days) + days;
    if (std::isnan(linear) || !InRange(linear)) {
        return Invalid();
    }
    return CDateTime(FromLinear(linear), ValueStatus::Valid);
}

double CDateTime::operator-(const CDateTime& other) const {
    if (!IsValid() || !other.IsValid()) {
        return 0.0;
    }
    return ToLinear(m_Days) - ToLinear(other.m_Days);
}

bool CDateTime::operator==(const CDateTime& other) const {
    if (m_Status != other.m_Status) {
        return false;
    }
    // Unfolding matters for equality too: -0.5 and 0.5 both stand for noon on day 0.
    return !IsValid() || ToLinear(m_Days) == ToLinear(other.m_Days);
}

std::partial_ordering CDateTime::operator<=>(const CDateTime& other) const {
    if (m_Status != other.m_Status || !IsValid()) {
        return m_Status <=> other.m_Status;
    }
    return ToLinear(m_Days) <=> ToLinear(other.m_Days);
}

}  // namespace kelvane
