/*
 * Decides whether a moment falls in a weekly or an absolute period, when that period ends and when
 * one next starts. Dates are turned by DateSeconds into whole seconds from the zero date, computed
 * with as integers, and turned back by SecondsDate, so fractions of a day cannot upset a
 * comparison. GetPeriodEnd builds on Matches, while GetNextStart reads the clock itself. Two
 * tables of settings drive the archive and registry methods alike. Nothing here takes a lock;
 * CTimeFilter guards its slices with its lists' locks.
 */
#include "policy/time_slice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/string_table.h"
#include "foundation/time_helpers.h"
#include "policy/policy_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CTimeSlice, CFilterComponent, 1)

namespace texts = policy_texts;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// How far a period reaches that has no end of its own.
constexpr std::int64_t kOpenPeriodDays = 10000;
// Bit 0 of a day mask is Sunday and bit 6 Saturday: Monday to Friday is 2+4+8+16+32 = 62, the
// weekend 1+64 = 65.
constexpr DWORD kAllDays = 127;
constexpr DWORD kWeekdays = 62;
constexpr DWORD kWeekend = 65;
constexpr int kDaysPerWeek = 7;

// The settings in the order of their archive and registry forms: the 32-bit values, then the dates.
struct DwordRow {
    const char* name;
    DWORD TimeSliceSettings::*member;
    // The value that a registry load takes when the key has none of that name.
    DWORD loadDefault;
};
// Archives hold these values without names, so the order of the rows is the archive format: moving
// or inserting a row makes stored archives unreadable. The registry finds its values by name.
constexpr DwordRow kDwordRows[] = {
    {texts::kEveryValue, &TimeSliceSettings::m_Every, 1},
    {texts::kCheckTimeValue, &TimeSliceSettings::m_CheckTime, 0},
    {texts::kEveryWhatValue, &TimeSliceSettings::m_EveryWhat, kAllDays},
};
struct DateRow {
    const char* name;
    CDateTime TimeSliceSettings::*member;  // loads as 0.0 when missing or unreadable
};
constexpr DateRow kDateRows[] = {
    {texts::kStartTimeValue, &TimeSliceSettings::m_StartTime},
    {texts::kEndTimeValue, &TimeSliceSettings::m_EndTime},
};

// Rounds down where the language's division rounds toward zero, so seconds before the zero date
// still fall in the right day: for -1, DayStart gives -86400 and TimeOfDay 86399.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t DayStart(std::int64_t seconds) {
    return FloorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;
}

std::int64_t TimeOfDay(std::int64_t seconds) {
    return seconds - DayStart(seconds);
}

std::int64_t NowSeconds() {
    return DateSeconds(CDateTime(CurrentTimeAsDate()));
}

// The weekday of the day that starts at `dayStart`, 0 Sunday to 6 Saturday (the bits of EveryWhat).
int WeekdayBit(std::int64_t dayStart) {
    return SecondsDate(dayStart).GetDayOfWeek() - 1;
}

// Rounds to the whole second before taking the fields. An end of 24:00 (1.0) reads 00:00:00.
std::string TimeText(const CDateTime& date) {
    CDateTime::Fields fields;
    SecondsDate(DateSeconds(date)).GetFields(fields);
    std::string text;
    FormatString(text, "%02d:%02d:%02d", fields.hour, fields.minute, fields.second);
    return text;
}

// The day list of a mask: the text's names between its slashes stand for Monday to Sunday; those
// whose day the mask leaves out go, the rest are joined by commas, the slashes go.
std::string DayListText(const std::string& text, DWORD mask) {
    const std::size_t first = text.find('/');
    const std::size_t last = text.rfind('/');
    if (first == std::string::npos || first == last) {
        return text;
    }
    std::vector<std::string> kept;
    std::size_t begin = first + 1;
    // While begin is not past the last slash, the search below must find one, so end is a real
    // position; a text with fewer than seven names just stops the loop early.
    for (int day = 0; day < kDaysPerWeek && begin <= last; ++day) {
        const std::size_t end = text.find('/', begin);
        const int bit = (day + 1) % kDaysPerWeek;  // the list starts on Monday, the mask on Sunday
        if ((mask >> bit) & 1) {
            kept.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    std::string result = text.substr(0, first);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        result += (i == 0 ? "" : ",") + kept[i];
    }
    return result + text.substr(last + 1);
}

CDateTime LoadDate(const char* path, const char* name) {
    const CDateTime date(ConfigGetDouble(path, name, 0.0));
    return date.IsValid() ? date : CDateTime();
}

}  // namespace

// Rounds to the nearest second: 0.25 gives 21600. An invalid date counts as the zero date.
std::int64_t DateSeconds(const CDateTime& date) {
    if (!date.IsValid()) {
        return 0;
    }
    return std::llround((date - CDateTime()) * static_cast<double>(kSecondsPerDay));
}

CDateTime SecondsDate(std::int64_t seconds) {
    constexpr auto kFirst = static_cast<std::int64_t>(CDateTime::kFirstDay) * kSecondsPerDay;
    constexpr auto kLast = (static_cast<std::int64_t>(CDateTime::kLastDay) + 1) * kSecondsPerDay - 1;
    // Holds the result between the first second of the first day and the last second of the last,
    // so that adding thousands of days to a late date still yields a valid one.
    const std::int64_t held = std::clamp(seconds, kFirst, kLast);
    return CDateTime() + static_cast<double>(held) / static_cast<double>(kSecondsPerDay);
}

CTimeSlice::CTimeSlice() {
    // One clock reading serves both times, so the start of a new slice is never later than its
    // end.
    const CDateTime now(CurrentTimeAsDate());
    m_Settings.m_StartTime = now;
    m_Settings.m_EndTime = now;
}

void CTimeSlice::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    if (ar.IsStoring()) {
        for (const DwordRow& row : kDwordRows) {
            ar.WriteDWORD(m_Settings.*row.member);
        }
        for (const DateRow& row : kDateRows) {
            ar.WriteDate(m_Settings.*row.member);
        }
    } else {
        for (const DwordRow& row : kDwordRows) {
            m_Settings.*row.member = ar.ReadDWORD();
        }
        for (const DateRow& row : kDateRows) {
            m_Settings.*row.member = ar.ReadDate();
        }
    }
}

void CTimeSlice::SaveToRegistry(const std::string& keyPath) {
    CFilterComponent::SaveToRegistry(keyPath);
    const char* path = keyPath.c_str();
    for (const DwordRow& row : kDwordRows) {
        ConfigSetDWORD(path, row.name, m_Settings.*row.member);
    }
    for (const DateRow& row : kDateRows) {
        ConfigSetDouble(path, row.name, (m_Settings.*row.member).GetDays());
    }
}

// Replaces all five settings. A key without these values loads as a slice that holds at every
// moment: weekly, all seven days, no time check.
void CTimeSlice::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    const char* path = keyPath.c_str();
    for (const DwordRow& row : kDwordRows) {
        m_Settings.*row.member = ConfigGetDWORD(path, row.name, row.loadDefault);
    }
    for (const DateRow& row : kDateRows) {
        m_Settings.*row.member = LoadDate(path, row.name);
    }
}

std::string CTimeSlice::GetDescription() const {
    const bool weekly = m_Settings.m_Every != 0;
    std::string days;
    if (weekly) {
        // The whole mask is compared, so a value with bits above the seven days, such as 255, gets
        // the day list.
        switch (m_Settings.m_EveryWhat) {
            case kAllDays:
                days = LoadResourceString(texts::kEveryDayText);
                break;
            case kWeekdays:
                days = LoadResourceString(texts::kEveryWeekdayText);
                break;
            case kWeekend:
                days = LoadResourceString(texts::kEveryWeekendText);
                break;
            default:
                days = DayListText(LoadResourceString(texts::kEveryDayListText), m_Settings.m_EveryWhat);
        }
        if (m_Settings.m_CheckTime == 0) {
            return days;
        }
    }
    std::string times;
    FormatFromResource(times, weekly ? texts::kWeeklyTimesText : texts::kAbsoluteTimesText,
                       {{texts::kStartTimeName, TimeText(m_Settings.m_StartTime)},
                        {texts::kEndTimeName, TimeText(m_Settings.m_EndTime)}});
    return weekly ? days + " " + times : times;
}

bool CTimeSlice::Matches(const CDateTime& when) const {
    const std::int64_t moment = DateSeconds(when);
    std::int64_t compared = moment;
    if (m_Settings.m_Every != 0) {
        if (((m_Settings.m_EveryWhat >> WeekdayBit(DayStart(moment))) & 1) == 0) {
            return false;
        }
        compared = TimeOfDay(moment);  // the time of day, on the day the times of day are kept on
    }
    if (m_Settings.m_CheckTime == 0) {
        return true;
    }
    // Both ends belong to the period: with 9:00 to 17:00 (32400 to 61200), 17:00:00 matches and
    // 17:00:01 does not. An end of 24:00 is 86400, above the largest time of day, 86399, so it
    // covers the day's last second.
    return DateSeconds(m_Settings.m_StartTime) <= compared && compared <= DateSeconds(m_Settings.m_EndTime);
}

// Leaves `end` untouched when it returns false.
bool CTimeSlice::GetPeriodEnd(const CDateTime& when, CDateTime& end) const {
    if (!Matches(when)) {
        return false;
    }
    const std::int64_t moment = DateSeconds(when);
    const std::int64_t today = DayStart(moment);
    if (m_Settings.m_Every == 0) {
        end = m_Settings.m_CheckTime != 0 ? SecondsDate(DateSeconds(m_Settings.m_EndTime))
                                          : SecondsDate(moment + kOpenPeriodDays * kSecondsPerDay);
        return true;
    }
    if (m_Settings.m_CheckTime != 0) {
        // The whole EndTime, not its time of day: 24:00 (1.0) is the next midnight.
        end = SecondsDate(today + DateSeconds(m_Settings.m_EndTime));
        return true;
    }
    // With all seven days set the loop below would never find a free day. The distant end also
    // lets CTimeFilter::GetAccessEnd move on by 10000 days a link, about a million in its 100
    // links.
    if ((m_Settings.m_EveryWhat & kAllDays) == kAllDays) {
        end = SecondsDate(today + kOpenPeriodDays * kSecondsPerDay);
        return true;
    }
    std::int64_t day = today + kSecondsPerDay;  // today is covered: Matches said so
    // Stops at the first midnight whose day is not in the mask: with Monday to Friday (62), a
    // Wednesday gives Saturday 0:00.
    while (((m_Settings.m_EveryWhat >> WeekdayBit(day)) & 1) != 0) {
        day += kSecondsPerDay;
    }
    end = SecondsDate(day);
    return true;
}

// The start may lie in the past: an absolute slice gives its StartTime as it stands, and a weekly
// period still running gives today's start. CTimeFilter::NextExclusionStart drops those.
bool CTimeSlice::GetNextStart(CDateTime& start) const {
    if (m_Settings.m_Every == 0) {
        start = m_Settings.m_StartTime;
        return true;
    }
    // A mask with none of the seven days has no start, and the search below would not end.
    if ((m_Settings.m_EveryWhat & kAllDays) == 0) {
        return false;
    }
    const std::int64_t now = NowSeconds();
    const std::int64_t today = DayStart(now);
    const bool timed = m_Settings.m_CheckTime != 0;
    // Today's period is over once now is past today's end (24:00 being the next midnight).
    std::int64_t day =
        timed && now > today + DateSeconds(m_Settings.m_EndTime) ? today + kSecondsPerDay : today;
    // For Mondays 9:00 to 17:00 (mask 2), Monday 8:00 gives 9:00 that day; at 18:00 the search
    // begins on Tuesday and takes six steps to the next Monday.
    while (((m_Settings.m_EveryWhat >> WeekdayBit(day)) & 1) == 0) {
        day += kSecondsPerDay;
    }
    start = SecondsDate(day + (timed ? TimeOfDay(DateSeconds(m_Settings.m_StartTime)) : 0));
    return true;
}

}  // namespace kelvane
