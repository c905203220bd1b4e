#pragma once
// Local dates: doubles counting days from 30 December 1899, in local time. The time comes from the
// installed clock (platform/clock.h). Any thread may call; nothing throws.

#include <chrono>

namespace kelvane {

// The bias of local time now, in minutes: UTC = local + bias (so zones east of Greenwich are
// negative). Daylight saving time is included while it is in force.
int GetTimeZoneBiasMinutes();

// The current local time as a date.
double CurrentTimeAsDate();

// The UTC instant `fileTime` as a local date. The bias in force now is applied, whatever the season
// of `fileTime`.
double FileTimeAsDate(std::chrono::system_clock::time_point fileTime);

}  // namespace kelvane
