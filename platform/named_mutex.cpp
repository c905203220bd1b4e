/*
 * Builds a recursive, timed mutex from an owner id and a depth count; the inner std::mutex guards
 * only these fields and is not kept locked while a thread owns the NamedMutex. CreateNamedMutex
 * shares instances by name.
 */
#include "platform/named_mutex.h"

#include <chrono>
#include <map>

namespace kelvane {

bool NamedMutex::Wait(DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    // Checked before waiting, since an owner that waited for depth 0 would block on itself.
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    auto free = [this] { return depth_ == 0; };
    if (timeoutMs == INFINITE) {
        released_.wait(lock, free);
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
        return false;
    }
    owner_ = self;
    depth_ = 1;
    return true;
}

bool NamedMutex::Release() {
    std::lock_guard lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return false;
    }
    // After two Waits by the owner, the first Release leaves depth 1 and wakes nobody; the second
    // frees the mutex.
    if (--depth_ == 0) {
        owner_ = {};
        released_.notify_one();
    }
    return true;
}

std::shared_ptr<NamedMutex> CreateNamedMutex(const std::string& name, bool* existed) {
    static std::mutex namesMutex;
    // Weak, so that a mutex ends with its last holder, as a handle-counted object does.
    static std::map<std::string, std::weak_ptr<NamedMutex>> names;
    // Covers lookup and creation together, so two threads asking for a new name get one mutex.
    std::lock_guard lock(namesMutex);
    if (!name.empty()) {
        if (auto found = names[name].lock()) {
            if (existed != nullptr) {
                *existed = true;
            }
            return found;
        }
    }
    auto created = std::make_shared<NamedMutex>();
    if (!name.empty()) {
        names[name] = created;
    }
    if (existed != nullptr) {
        *existed = false;
    }
    return created;
}

}  // namespace kelvane
