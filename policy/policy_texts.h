#pragma once
// The exact texts of the policy: registry value and subkey names of the time slices and filters, and
// the string-table ids of their descriptions.

#include "platform/win_types.h"

namespace kelvane::policy_texts {

// A time slice's values.
inline constexpr const char* kEveryValue = "Every";
inline constexpr const char* kCheckTimeValue = "CheckTime";
inline constexpr const char* kEveryWhatValue = "EveryWhat";
inline constexpr const char* kStartTimeValue = "StartTime";
inline constexpr const char* kEndTimeValue = "EndTime";

// A time filter's slices are saved under "<prefix><position>" and loaded by the first four letters.
inline constexpr const char* kInclusionPrefix = "Inclusion";
inline constexpr const char* kExclusionPrefix = "Exclusion";
inline constexpr const char* kInclusionMark = "Incl";
inline constexpr const char* kExclusionMark = "Excl";

// Descriptions of time slices (string table).
inline constexpr UINT kEveryDayText = 32081;            // "Every day"
inline constexpr UINT kEveryWeekdayText = 32082;        // "Every weekday"
inline constexpr UINT kEveryWeekendText = 32083;        // "Every weekend"
inline constexpr UINT kEveryDayListText = 32084;        // "Every /M/T/W/Th/F/S/Su/"
inline constexpr UINT kWeeklyTimesText = 32085;         // "from #time1%s# to #time2%s#"
inline constexpr UINT kAbsoluteTimesText = 32086;       // "From #time1%s# to #time2%s#"
inline constexpr const char* kStartTimeName = "time1";  // the named values of the two texts above
inline constexpr const char* kEndTimeName = "time2";

}  // namespace kelvane::policy_texts
