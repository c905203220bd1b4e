#include "platform/local_time.h"

#include <cstdlib>
#include <mutex>

#include <time.h>

namespace kelvane {

namespace {

// The C library's time-zone state is shared, so its callers here take turns.
std::mutex zoneMutex;

// Without TZ the C library asks the file system about the machine's zone file at every tzset, a
// system call under the lock above for every conversion (several per proxied request). Asking once
// a second follows a change of that file soon enough; a changed TZ is seen at the next conversion.
constexpr auto kZoneFileRecheck = std::chrono::seconds(1);

struct ZoneCheck {
    bool m_Checked = false;
    bool m_FromEnvironment = false;
    std::chrono::steady_clock::time_point m_FileCheckedAt;
};

ZoneCheck zoneCheck;  // guarded by zoneMutex

// Brings the C library's zone up to date for localtime_r, which does not look by itself. Called with
// zoneMutex held.
void RefreshZone() {
    // With TZ set, tzset only compares it with the value it last read: cheap, so every time.
    const bool fromEnvironment = std::getenv("TZ") != nullptr;
    const auto now = std::chrono::steady_clock::now();
    const bool fileDue = !zoneCheck.m_Checked || zoneCheck.m_FromEnvironment ||
                         now - zoneCheck.m_FileCheckedAt >= kZoneFileRecheck;
    if (fromEnvironment || fileDue) {
        tzset();
    }
    if (!fromEnvironment && fileDue) {
        zoneCheck.m_FileCheckedAt = now;
    }
    zoneCheck.m_Checked = true;
    zoneCheck.m_FromEnvironment = fromEnvironment;
}

}  // namespace

LocalTimeParts ToLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(when);
    auto millis = duration_cast<milliseconds>(when - seconds).count();
    time_t whole = static_cast<time_t>(seconds.time_since_epoch().count());
    tm local{};
    {
        // A changed TZ takes effect at once (tests switch zones).
        std::lock_guard lock(zoneMutex);
        RefreshZone();
        if (localtime_r(&whole, &local) == nullptr) {
            return LocalTimeParts{};
        }
    }
    return LocalTimeParts{
        local.tm_year + 1900, local.tm_mon + 1,         local.tm_mday,  local.tm_hour, local.tm_min,
        local.tm_sec,         static_cast<int>(millis), local.tm_gmtoff};
}

std::optional<std::chrono::sys_seconds> FromLocalTime(const LocalTimeParts& parts) {
    tm local{};
    local.tm_year = parts.year - 1900;
    local.tm_mon = parts.month - 1;
    local.tm_mday = parts.day;
    local.tm_hour = parts.hour;
    local.tm_min = parts.minute;
    local.tm_sec = parts.second;
    local.tm_isdst = -1;
    time_t whole = 0;
    {
        std::lock_guard lock(zoneMutex);
        tzset();
        whole = mktime(&local);
    }
    // -1 is also one second before 1970 in UTC; a caller's times lie far from it.
    if (whole == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return std::chrono::sys_seconds(std::chrono::seconds(whole));
}

}  // namespace kelvane
