#pragma once
// Asynchronous IPv4 host look-ups on a bounded pool of worker threads. A look-up reports its end as
// a thread message to the thread that started it: wParam the look-up's handle, the error number in
// the high 16 bits of lParam (0 for success, 11001 no such name, 11004 the name has no address, other
// socket error numbers for other failures). The result waits under the handle until TakeResult.
//
// Handles are never 0 and never reused within the process, so a late completion can never be taken
// for a newer look-up. After Cancel returns, nothing is posted for that handle.
//
// Threads: every operation may be called from any thread. The destructor cancels what is pending and
// waits for the workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

struct HostEntry {
    std::string m_OfficialName;
    std::vector<std::string> m_Aliases;
    // The length of one address, as the resolver reports it.
    int m_AddressLength = 4;
    // IPv4 addresses in network order.
    std::vector<DWORD> m_Addresses;
};

class AsyncHostLookup {
  public:
    static constexpr std::size_t kDefaultWorkers = 16;

    // Fills `entry` and answers 0, or answers the error number.
    using Resolver = std::function<int(const std::string& name, HostEntry& entry)>;

    // The system resolver's look-up (gethostbyname_r, IPv4).
    static int SystemResolve(const std::string& name, HostEntry& entry);

    explicit AsyncHostLookup(std::size_t workers = kDefaultWorkers, Resolver resolver = SystemResolve);
    ~AsyncHostLookup();
    AsyncHostLookup(const AsyncHostLookup&) = delete;
    AsyncHostLookup& operator=(const AsyncHostLookup&) = delete;

    // The process's pool, with the system resolver.
    static AsyncHostLookup& Instance();

    // Starts the look-up of `name`, whose end is posted as `message` to `threadId`. Answers its
    // handle, or 0 when every worker is busy (the look-up cannot be started).
    DWORD Start(const std::string& name, DWORD threadId, UINT message);
    // Forgets the look-up: nothing is posted for it after this returns, and its result goes.
    void Cancel(DWORD handle);
    // The result of a look-up that was posted as successful; false when there is none.
    bool TakeResult(DWORD handle, HostEntry& entry);
    // Look-ups started and not yet taken or cancelled.
    std::size_t PendingCount() const;

  private:
    struct Lookup {
        std::string m_Name;
        DWORD m_Thread = 0;
        UINT m_Message = 0;
        bool m_Done = false;
        HostEntry m_Entry;
    };

    void Serve();
    void Finish(DWORD handle, int error, HostEntry entry);

    const std::size_t m_Capacity;
    const Resolver m_Resolver;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::unordered_map<DWORD, Lookup> m_Lookups;  // under m_Mutex
    std::deque<DWORD> m_Queue;                    // under m_Mutex
    std::size_t m_Running = 0;                    // under m_Mutex: look-ups being resolved
    DWORD m_LastHandle = 0;                       // under m_Mutex
    bool m_Stopping = false;                      // under m_Mutex
    std::vector<std::thread> m_Workers;
};

}  // namespace kelvane
