/*
 * Implements events as a flag guarded by a mutex, with a condition variable to wake waiters, and
 * shares them by name through a process-wide registry. Setting the event with the marker name also
 * writes to the descriptor given in the environment. ProtectReadyMarker has to run before that,
 * because signalling removes the variable it reads.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/platform_texts.h"

namespace kelvane {

namespace texts = platform_texts;

namespace {

int ReadyFd() {
    const char* text = std::getenv(texts::kReadyFdVariable);
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    // The whole text must be a number, so "7x" gives -1, and so do 0 to 2, the standard streams.
    return *end == '\0' && fd > 2 && fd < 65536 ? static_cast<int>(fd) : -1;
}

void SignalReadyMarker() {
    static std::once_flag once;
    // The first call uses up the once flag even when no descriptor is found.
    std::call_once(once, [] {
        int fd = ReadyFd();
        if (fd < 0) {
            return;
        }
        const char byte = 'R';
        [[maybe_unused]] auto written = write(fd, &byte, 1);
        close(fd);
        // The number is stale after the close and could later belong to another file.
        unsetenv(texts::kReadyFdVariable);
    });
}

}  // namespace

NamedEvent::NamedEvent(std::string name, bool manualReset, bool signalled)
    : name_(std::move(name)), manualReset_(manualReset), signalled_(signalled) {}

void NamedEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        // Only a flag is kept, so two Sets before any Wait let a single waiter of an auto-reset
        // event through.
        signalled_ = true;
    }
    if (manualReset_) {
        signalledChanged_.notify_all();
    } else {
        signalledChanged_.notify_one();
    }
    if (name_ == kReadyMarkerEvent) {
        SignalReadyMarker();
    }
}

void NamedEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool NamedEvent::Wait(DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    auto isSet = [this] { return signalled_; };
    if (timeoutMs == 0xFFFFFFFF) {
        signalledChanged_.wait(lock, isSet);
    } else if (!signalledChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
        return false;
    }
    if (!manualReset_) {
        // Cleared under the same lock that saw it set, so no second waiter can pass on one signal.
        signalled_ = false;
    }
    return true;
}

std::shared_ptr<NamedEvent> CreateNamedEvent(const std::string& name, bool manualReset, bool signalled) {
    static std::mutex namesMutex;
    static std::map<std::string, std::weak_ptr<NamedEvent>> names;
    std::lock_guard lock(namesMutex);
    if (!name.empty()) {
        // An existing event keeps its own settings; the arguments are ignored.
        if (auto found = names[name].lock()) {
            return found;
        }
    }
    auto created = std::make_shared<NamedEvent>(name, manualReset, signalled);
    if (!name.empty()) {
        names[name] = created;
    }
    return created;
}

void ProtectReadyMarker() {
    int fd = ReadyFd();
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

}  // namespace kelvane
