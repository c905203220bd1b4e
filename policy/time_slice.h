#pragma once
// CTimeSlice: one period in which a time filter grants or refuses. A weekly slice covers a set of
// weekdays (EveryWhat: bit 0 Sunday to bit 6 Saturday), with CheckTime only between the times of day
// StartTime and EndTime (both on 30 December 1899, so 1.0 is 24:00). An absolute slice covers every
// moment, with CheckTime only those from StartTime to EndTime. Bounds are included.
//
// All dates are local dates (date_time.h); "now" is CurrentTimeAsDate, so the installed clock moves
// it. Moments compare at whole seconds, each rounded to the nearest second first, so the noise in a
// date's fraction never moves a bound. A date that is not valid counts as 0.0.
//
// Registry form below a key path: the base's values, then "Every", "CheckTime", "EveryWhat"
// (REG_DWORD, defaults 1, 0, 127), "StartTime" and "EndTime" (8-byte doubles as REG_BINARY, default
// 0.0; a value that cannot be read as a date takes 0.0). Archive form: the base's, Every, CheckTime,
// EveryWhat (32 bits each), StartTime, EndTime (each its status in 32 bits, then the double).
//
// Threads: a slice has no lock; the filter's list lock guards it.

#include <cstdint>
#include <string>

#include "foundation/date_time.h"
#include "platform/win_types.h"
#include "policy/filter_component.h"

namespace kelvane {

// A date as whole seconds from 30 December 1899 00:00, rounded to the nearest second; 0 for a date
// that is not valid.
std::int64_t DateSeconds(const CDateTime& date);
// The date of such a count, held to the calendar's range (date_time.h).
CDateTime SecondsDate(std::int64_t seconds);

// The settings of a slice. Members of a new slice: weekly, every day, no times, both dates now.
struct TimeSliceSettings {
    DWORD m_Every = 1;  // 1 weekly, 0 absolute
    DWORD m_CheckTime = 0;
    DWORD m_EveryWhat = 127;
    CDateTime m_StartTime;
    CDateTime m_EndTime;
};

class CTimeSlice : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CTimeSlice)

  public:
    // Weekly, every day, without times; StartTime and EndTime now.
    CTimeSlice();
    explicit CTimeSlice(const TimeSliceSettings& settings) : m_Settings(settings) {}

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    // Missing or unreadable values take the defaults above (not those of a new slice).
    void LoadFromRegistry(const std::string& keyPath) override;

    // The text of the slice ("Every weekday from 08:00:00 to 18:00:00"), from the string table; times
    // read "%H:%M:%S" whatever the locale.
    std::string GetDescription() const override;

    // Whether the slice covers `when`.
    bool Matches(const CDateTime& when) const;
    // The end of the period of this slice that holds `when`; false, `end` untouched, when it does not
    // hold. A weekly slice of whole days ends at the midnight that begins the first day it does not
    // cover (every day: 10000 days on); a slice without an end of its own, an absolute one without
    // times, likewise ends 10000 days on.
    bool GetPeriodEnd(const CDateTime& when, CDateTime& end) const;
    // The next moment at which the slice begins, seen from now: for an absolute slice StartTime, for
    // a weekly one today's or a coming day's start. False for a weekly slice that covers no day.
    bool GetNextStart(CDateTime& start) const;

    TimeSliceSettings m_Settings;
};

}  // namespace kelvane
