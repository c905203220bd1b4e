#include "platform/local_time.h"

#include <mutex>

#include <time.h>

namespace kelvane {

LocalTimeParts ToLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(when);
    auto millis = duration_cast<milliseconds>(when - seconds).count();
    time_t whole = static_cast<time_t>(seconds.time_since_epoch().count());
    tm local{};
    {
        // A changed TZ takes effect at once (tests switch zones); tzset is cheap when nothing changed.
        // The C library's time-zone state is shared, so its callers here take turns.
        static std::mutex zoneMutex;
        std::lock_guard lock(zoneMutex);
        tzset();
        if (localtime_r(&whole, &local) == nullptr) {
            return LocalTimeParts{};
        }
    }
    return LocalTimeParts{
        local.tm_year + 1900, local.tm_mon + 1,         local.tm_mday,  local.tm_hour, local.tm_min,
        local.tm_sec,         static_cast<int>(millis), local.tm_gmtoff};
}

}  // namespace kelvane
