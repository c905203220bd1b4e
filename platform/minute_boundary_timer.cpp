#include "platform/minute_boundary_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelvane {

std::chrono::sys_seconds NextMinuteBoundary(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    return time_point_cast<seconds>(floor<minutes>(now) + minutes(1));
}

MinuteBoundaryTimer::MinuteBoundaryTimer()
    : m_Fd(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (m_Fd < 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
}

MinuteBoundaryTimer::~MinuteBoundaryTimer() {
    close(m_Fd);
}

void MinuteBoundaryTimer::ArmNextMinute() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                                            std::chrono::nanoseconds(now.tv_nsec));
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(NextMinuteBoundary(wall).time_since_epoch().count());
    // Cancelled by a change of the clock, so that a clock set back does not wait out the old instant.
    timerfd_settime(m_Fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

bool MinuteBoundaryTimer::Consume() {
    std::uint64_t expirations = 0;
    const ssize_t got = read(m_Fd, &expirations, sizeof expirations);
    // ECANCELED: the clock was set; EAGAIN: a wake that a re-arm has already answered.
    ArmNextMinute();
    return got == static_cast<ssize_t>(sizeof expirations) && expirations > 0;
}

}  // namespace kelvane
