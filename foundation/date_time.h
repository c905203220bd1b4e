#pragma once
// CDateTime: a date value of the framework, a double counting days from 30 December 1899 00:00 with
// the time of day as its fraction, in local time, and a status.
//
// Before 1899 the number is negative and its fraction still counts forward from midnight: -1.25 is
// 29 December 1899 06:00. Comparisons and arithmetic follow the calendar, not the raw number.
// Valid dates lie between 1 January 100 and 31 December 9999; anything else becomes invalid.
// Values are plain data: copy freely, no thread restrictions beyond those of any value.

#include <compare>
#include <ctime>

#include "foundation/value_status.h"

namespace kelvane {

class CDateTime {
  public:
    // Calendar fields of a date; dayOfWeek is 1 for Sunday to 7 for Saturday, dayOfYear 1 to 366.
    struct Fields {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int dayOfWeek = 0;
        int dayOfYear = 0;
    };

    static constexpr double kFirstDay = -657434.0;  // 1 January 100
    static constexpr double kLastDay = 2958465.0;   // 31 December 9999, valid up to 23:59:59

    // 30 December 1899 00:00, valid.
    CDateTime() = default;
    // The stored number as it is; invalid when it lies outside the valid range or is not a number.
    explicit CDateTime(double days);
    // Calendar date and time of day; invalid when a field is out of range (month 1-12, day of the
    // month, hour 0-23, minute and second 0-59, year 100-9999).
    CDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    static CDateTime Null();
    static CDateTime Invalid();
    // The local time of a calendar time; invalid when the C library cannot convert it.
    static CDateTime FromTimeT(std::time_t time);

    ValueStatus GetStatus() const { return m_Status; }
    void SetStatus(ValueStatus status) { m_Status = status; }
    bool IsValid() const { return m_Status == ValueStatus::Valid; }

    // The stored number (also for a null or invalid value, where it means nothing).
    double GetDays() const { return m_Days; }

    // False and leaves `fields` unchanged unless the value is valid. Rounds to the nearest second.
    bool GetFields(Fields& fields) const;
    // Each getter answers -1 unless the value is valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;

    // The calendar time of this local time; false unless valid and representable.
    bool ToTimeT(std::time_t& time) const;

    // Shifts by a number of days (fractions are times of day). A null or invalid value stays as it is;
    // a result outside the valid range is invalid.
    CDateTime operator+(double days) const;
    CDateTime operator-(double days) const { return *this + -days; }
    // Days from `other` to this; 0 unless both are valid.
    double operator-(const CDateTime& other) const;

    // Same status and, for valid values, the same moment. Ordering compares moments; it is only
    // meaningful between valid values (others order by status).
    bool operator==(const CDateTime& other) const;
    std::partial_ordering operator<=>(const CDateTime& other) const;

  private:
    CDateTime(double days, ValueStatus status) : m_Days(days), m_Status(status) {}

    double m_Days = 0.0;
    ValueStatus m_Status = ValueStatus::Valid;
};

}  // namespace kelvane
