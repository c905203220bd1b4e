/*
 * Resolves host names on threads created on demand and reports the end of a look-up by a thread
 * message. Start records the look-up and queues its handle; a worker takes the handle, calls the
 * resolver with the mutex released, then posts the message and keeps a successful result for
 * TakeResult. Table, queue and running count share one mutex, and a handle no longer in the table
 * gets no message.
 */
#include "platform/async_host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/socket_errors.h"
#include "platform/thread_messages.h"

namespace kelvane {

namespace {

int LookupError(int hostError) {
    switch (hostError) {
        case HOST_NOT_FOUND:
            return WSAHOST_NOT_FOUND;
        case NO_DATA:
            return WSANO_DATA;
        case TRY_AGAIN:
            return WSATRY_AGAIN;
        default:
            return WSANO_RECOVERY;
    }
}

}  // namespace

int AsyncHostLookup::SystemResolve(const std::string& name, HostEntry& entry) {
    hostent host{};
    hostent* found = nullptr;
    int hostError = 0;
    // The strings and addresses in `host` lie in this buffer, so they are copied into `entry`
    // before it goes. It doubles while the answer does not fit; seven doublings take 8192 to
    // 1048576, the last size tried.
    std::vector<char> buffer(8192);
    while (::gethostbyname_r(name.c_str(), &host, buffer.data(), buffer.size(), &found, &hostError) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return LookupError(hostError);
    }
    if (host.h_addrtype != AF_INET || host.h_addr_list == nullptr || host.h_addr_list[0] == nullptr) {
        return WSANO_DATA;
    }
    entry.m_OfficialName = host.h_name != nullptr ? host.h_name : "";
    for (char** alias = host.h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
        entry.m_Aliases.emplace_back(*alias);
    }
    entry.m_AddressLength = host.h_length;
    for (char** address = host.h_addr_list; *address != nullptr; ++address) {
        DWORD value = 0;
        std::memcpy(&value, *address, sizeof(value));
        entry.m_Addresses.push_back(value);
    }
    return 0;
}

AsyncHostLookup::AsyncHostLookup(std::size_t workers, Resolver resolver)
    : m_Capacity(workers), m_Resolver(std::move(resolver)) {}

AsyncHostLookup::~AsyncHostLookup() {
    {
        // Released before the joins, since a waiting worker needs the mutex to see m_Stopping.
        // With the table emptied, a worker still in the resolver posts nothing when it returns.
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
        m_Lookups.clear();
        m_Queue.clear();
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers) {
        worker.join();
    }
}

AsyncHostLookup& AsyncHostLookup::Instance() {
    static AsyncHostLookup instance;
    return instance;
}

DWORD AsyncHostLookup::Start(const std::string& name, DWORD threadId, UINT message) {
    std::lock_guard lock(m_Mutex);
    if (m_Stopping || m_Running + m_Queue.size() >= m_Capacity) {
        return 0;
    }
    // Adds a worker only when none is spare: with one worker and nothing running or queued, 1 <= 0
    // fails and it is reused; while it is busy, 1 <= 1 holds and a second starts.
    if (m_Workers.size() < m_Capacity && m_Workers.size() <= m_Running + m_Queue.size()) {
        m_Workers.emplace_back([this] { Serve(); });
    }
    do {
        ++m_LastHandle;
    } while (m_LastHandle == 0);
    m_Lookups[m_LastHandle] = Lookup{name, threadId, message, false, {}};
    m_Queue.push_back(m_LastHandle);
    m_Wake.notify_one();
    return m_LastHandle;
}

void AsyncHostLookup::Cancel(DWORD handle) {
    std::lock_guard lock(m_Mutex);
    m_Lookups.erase(handle);
    std::erase(m_Queue, handle);
}

bool AsyncHostLookup::TakeResult(DWORD handle, HostEntry& entry) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Lookups.find(handle);
    if (it == m_Lookups.end() || !it->second.m_Done) {
        return false;
    }
    entry = std::move(it->second.m_Entry);
    m_Lookups.erase(it);
    return true;
}

std::size_t AsyncHostLookup::PendingCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Lookups.size();
}

void AsyncHostLookup::Serve() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
        if (m_Stopping) {
            return;
        }
        const DWORD handle = m_Queue.front();
        m_Queue.pop_front();
        // Copied because Cancel may erase the entry while the resolver runs unlocked.
        const std::string name = m_Lookups.at(handle).m_Name;
        ++m_Running;
        lock.unlock();
        HostEntry entry;
        int error = 0;
        try {
            error = m_Resolver(name, entry);
        } catch (...) {
            error = WSANO_RECOVERY;
        }
        lock.lock();
        --m_Running;
        Finish(handle, error, std::move(entry));
    }
}

// Under m_Mutex, so that a Cancel either comes first (nothing is posted) or after the post.
void AsyncHostLookup::Finish(DWORD handle, int error, HostEntry entry) {
    const auto it = m_Lookups.find(handle);
    if (it == m_Lookups.end()) {
        return;
    }
    // Error 11001 gives 0x2AF90000. The receiver may react before the result is stored below, but
    // its TakeResult waits for the mutex held here.
    const LPARAM lParam = static_cast<LPARAM>(static_cast<DWORD>(error & 0xFFFF) << 16);
    const bool posted = PostThreadMessage(it->second.m_Thread, it->second.m_Message, handle, lParam);
    if (error != 0 || !posted) {
        m_Lookups.erase(it);
        return;
    }
    it->second.m_Done = true;
    it->second.m_Entry = std::move(entry);
}

}  // namespace kelvane
