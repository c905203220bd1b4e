#include "platform/local_time.h"

#include <cstdlib>
#include <mutex>
#include <string>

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
    std::string m_Environment;  // TZ as last given to tzset
    std::chrono::steady_clock::time_point m_FileCheckedAt;
};

ZoneCheck zoneCheck;  // guarded by zoneMutex

// The last conversion, kept while the zone stays as it was: every log line of one second asks for
// the same second.
struct LastConversion {
    bool m_Valid = false;
    time_t m_Whole = 0;
    tm m_Local{};
};

LastConversion lastConversion;  // guarded by zoneMutex

// Brings the C library's zone up to date for localtime_r, which does not look by itself: true when
// the zone may have changed. Called with zoneMutex held.
bool RefreshZone() {
    const char* environment = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    bool refreshed = false;
    if (environment != nullptr) {
        // tzset itself would only compare TZ with the value it last read.
        if (!zoneCheck.m_FromEnvironment || zoneCheck.m_Environment != environment) {
            tzset();
            zoneCheck.m_Environment = environment;
            refreshed = true;
        }
    } else if (!zoneCheck.m_Checked || zoneCheck.m_FromEnvironment ||
               now - zoneCheck.m_FileCheckedAt >= kZoneFileRecheck) {
        tzset();
        zoneCheck.m_FileCheckedAt = now;
        refreshed = true;
    }
    zoneCheck.m_Checked = true;
    zoneCheck.m_FromEnvironment = environment != nullptr;
    return refreshed;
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
        if (RefreshZone() || !lastConversion.m_Valid || lastConversion.m_Whole != whole) {
            lastConversion.m_Valid = localtime_r(&whole, &lastConversion.m_Local) != nullptr;
            lastConversion.m_Whole = whole;
        }
        if (!lastConversion.m_Valid) {
            return LocalTimeParts{};
        }
        local = lastConversion.m_Local;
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
        // The zone may have been read anew.
        lastConversion.m_Valid = false;
        whole = mktime(&local);
    }
    // -1 is also one second before 1970 in UTC; a caller's times lie far from it.
    if (whole == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return std::chrono::sys_seconds(std::chrono::seconds(whole));
}

}  // namespace kelvane
