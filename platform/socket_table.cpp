#include "platform/socket_table.h"

#include "platform/never_destroyed.h"

namespace kelvane {

SocketTable& SocketTable::Instance() {
    // Pool threads that still end their sessions while the process exits close their sockets here.
    static NeverDestroyed<SocketTable> table;
    return table.Get();
}

std::shared_ptr<SocketEntry> SocketTable::Add(int fd, int type) {
    // Handles count up and are not given out again; after 2^32 - 1 sockets the count starts over,
    // skipping the handles still open.
    for (;;) {
        const SOCKET handle = m_NextHandle.fetch_add(1, std::memory_order_relaxed);
        if (handle == 0 || handle > 0xFFFFFFFE) {
            continue;
        }
        Part& part = PartOf(handle);
        std::lock_guard lock(part.m_Mutex);
        if (part.m_Entries.count(handle) == 0) {
            auto entry = std::make_shared<SocketEntry>(handle, fd, type);
            part.m_Entries.emplace(handle, entry);
            return entry;
        }
    }
}

std::shared_ptr<SocketEntry> SocketTable::Find(SOCKET s) const {
    const Part& part = PartOf(s);
    std::lock_guard lock(part.m_Mutex);
    auto found = part.m_Entries.find(s);
    return found == part.m_Entries.end() ? nullptr : found->second;
}

std::shared_ptr<SocketEntry> SocketTable::Remove(SOCKET s) {
    Part& part = PartOf(s);
    std::lock_guard lock(part.m_Mutex);
    auto found = part.m_Entries.find(s);
    if (found == part.m_Entries.end()) {
        return nullptr;
    }
    auto entry = found->second;
    part.m_Entries.erase(found);
    return entry;
}

}  // namespace kelvane
