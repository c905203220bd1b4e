/*
 * Turns UTC instants into local day counts by subtracting the current bias, then adding the days
 * since 1970 to that epoch's own day number.
 */
#include "foundation/time_helpers.h"

#include "platform/clock.h"
#include "platform/local_time.h"

namespace kelvane {

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochAsDate = 25569.0;
constexpr double kMsPerDay = 86400000.0;

double UtcAsLocalDate(std::chrono::system_clock::time_point utc, int biasMinutes) {
    auto local = utc - std::chrono::minutes(biasMinutes);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(local.time_since_epoch()).count();
    // The fraction is the time of day: 43200000 ms gives 25569.5, noon on 1 January 1970.
    return kUnixEpochAsDate + static_cast<double>(ms) / kMsPerDay;
}

}  // namespace

int GetTimeZoneBiasMinutes() {
    // The offset counts east as positive, the bias as negative: 3600 seconds gives -60.
    return static_cast<int>(-ToLocalTime(CurrentClock().WallTime()).utcOffsetSeconds / 60);
}

double CurrentTimeAsDate() {
    return UtcAsLocalDate(CurrentClock().WallTime(), GetTimeZoneBiasMinutes());
}

double FileTimeAsDate(std::chrono::system_clock::time_point fileTime) {
    return UtcAsLocalDate(fileTime, GetTimeZoneBiasMinutes());
}

}  // namespace kelvane
