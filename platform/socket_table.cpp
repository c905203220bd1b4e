#include "platform/socket_table.h"

#include "platform/never_destroyed.h"

namespace kelvane {

SocketTable& SocketTable::Instance() {
    // Pool threads that still end their sessions while the process exits close their sockets here.
    static NeverDestroyed<SocketTable> table;
    return table.Get();
}

std::shared_ptr<SocketEntry> SocketTable::Add(int fd, int type) {
    std::lock_guard lock(mutex_);
    // Handles count up and are not given out again; after 2^32 - 1 sockets the count starts over,
    // skipping the handles still open.
    while (nextHandle_ == 0 || nextHandle_ > 0xFFFFFFFE || entries_.count(nextHandle_) != 0) {
        nextHandle_ = nextHandle_ > 0xFFFFFFFE ? 1 : nextHandle_ + 1;
    }
    auto entry = std::make_shared<SocketEntry>(nextHandle_++, fd, type);
    entries_.emplace(entry->handle, entry);
    return entry;
}

std::shared_ptr<SocketEntry> SocketTable::Find(SOCKET s) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(s);
    return found == entries_.end() ? nullptr : found->second;
}

std::shared_ptr<SocketEntry> SocketTable::Remove(SOCKET s) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(s);
    if (found == entries_.end()) {
        return nullptr;
    }
    auto entry = found->second;
    entries_.erase(found);
    return entry;
}

}  // namespace kelvane
