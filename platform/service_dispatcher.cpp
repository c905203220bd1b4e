/*
 * Runs one service at a time on a second thread while the calling thread sits in a poll loop over
 * two descriptors, one for stop signals and one that the service thread writes to when its main
 * function returns. A single mutex-guarded state record links the two threads: the service stores
 * its handler and status there, and the loop reads them to decide whether a stop is delivered now,
 * kept or dropped. Registering a handler and setting a status work only between the start of the
 * dispatcher and its return.
 */
#include "platform/service_dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/last_error.h"

namespace kelvane {

namespace {

// One constant is enough because only one service runs at a time; it is nonzero because 0 means
// failure.
constexpr SERVICE_STATUS_HANDLE kStatusHandle = 1;

// What the dispatcher of this process knows about its service.
struct DispatcherState {
    // Guards every field below. It is not recursive, so handlers are called only after it is
    // released; a handler may then call SetServiceStatus.
    std::mutex mutex;
    bool running = false;
    std::string name;
    ServiceControlHandler handler = nullptr;
    SERVICE_STATUS status;
    bool stopWaiting = false;  // a stop arrived before the service could take it
};

DispatcherState& State() {
    static DispatcherState state;
    return state;
}

// A file descriptor closed when the scope ends.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool AcceptsStop(const SERVICE_STATUS& status) {
    return status.dwCurrentState == SERVICE_RUNNING && (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
}

// The handler to call for a stop now, or null when the stop waits or is dropped.
ServiceControlHandler TakeStop() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (state.handler != nullptr && AcceptsStop(state.status)) {
        state.stopWaiting = false;
        return state.handler;
    }
    // The zero state set at the start also counts as not yet running, so a stop that precedes the
    // first status report is kept. State 4 without the accept bit keeps it too; states 3 and 1
    // drop it.
    if (state.status.dwCurrentState != SERVICE_STOP_PENDING &&
        state.status.dwCurrentState != SERVICE_STOPPED) {
        state.stopWaiting = true;
    }
    return nullptr;
}

ServiceControlHandler TakeWaitingStop() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (state.stopWaiting && state.handler != nullptr && AcceptsStop(state.status)) {
        state.stopWaiting = false;
        return state.handler;
    }
    return nullptr;
}

// Reads until the non-blocking descriptor is empty, so a SIGTERM and a SIGINT pending together
// give one stop.
void DrainSignals(int signalFd) {
    signalfd_siginfo info;
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

}  // namespace

bool StartServiceCtrlDispatcher(const std::string& name, ServiceMainFunction serviceMain) {
    auto& state = State();
    {
        std::lock_guard lock(state.mutex);
        if (state.running || serviceMain == nullptr) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return false;
        }
        state.running = true;
        state.name = name;
        state.handler = nullptr;
        state.status = SERVICE_STATUS{};
        state.stopWaiting = false;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    Fd signalFd(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    Fd endedFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (signalFd.get() < 0 || endedFd.get() < 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        std::lock_guard lock(state.mutex);
        state.running = false;
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }

    // The captures by reference stay valid because the join below comes before these locals go out
    // of scope.
    std::thread serviceThread([&] {
        std::string argument = name;
        char* argv[] = {argument.data(), nullptr};
        serviceMain(1, argv);
        // An eventfd takes an 8-byte integer; a nonzero value makes it readable and wakes the
        // poll.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(endedFd.get(), &one, sizeof one);
    });

    bool ended = false;
    while (!ended) {
        pollfd watch[2] = {{signalFd.get(), POLLIN, 0}, {endedFd.get(), POLLIN, 0}};
        // A stop that had to wait is looked at again once a second, in case the service reached
        // the running state meanwhile.
        int ready = poll(watch, 2, 1000);
        // After an interrupted poll both revents are still 0, so the pass only checks for a
        // waiting stop.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (watch[1].revents != 0) {
            ended = true;
        }
        ServiceControlHandler handler = nullptr;
        if (watch[0].revents != 0) {
            DrainSignals(signalFd.get());
            handler = TakeStop();
        } else if (!ended) {
            handler = TakeWaitingStop();
        }
        if (handler != nullptr) {
            handler(SERVICE_CONTROL_STOP);
        }
    }
    serviceThread.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::lock_guard lock(state.mutex);
    state.running = false;
    state.handler = nullptr;
    return true;
}

void RaiseStopControl() {
    // The signal goes to the whole process, so the dispatcher's signalfd can read it; one directed
    // at the calling thread would stay pending there.
    kill(getpid(), SIGTERM);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const std::string& name, ServiceControlHandler handler) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.running || name != state.name || handler == nullptr) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    state.handler = handler;
    return kStatusHandle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (handle != kStatusHandle || !state.running) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // This does not wake the loop: a stop kept during state 2 is delivered at the next pass after
    // state 4 is stored, up to about a second later.
    state.status = status;
    return true;
}

}  // namespace kelvane
