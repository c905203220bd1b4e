#pragma once
// LookupWorkers: the few threads that run the process's blocking name look-ups (the socket window's
// reverse look-ups of client machines), so that a burst of new clients cannot start a thread each.
// Work waits in a bounded queue; when the queue is full, the work is refused and the caller goes on
// without the answer.
//
// Threads: Submit from any thread. The workers start on demand, at most kWorkers, and live as long as
// the process (the object is never destroyed, so a look-up that finishes while the process exits
// finds it in place).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/never_destroyed.h"

namespace kelvane {

class LookupWorkers {
  public:
    static constexpr std::size_t kWorkers = 4;
    static constexpr std::size_t kQueueLimit = 64;

    using Work = std::function<void()>;

    static LookupWorkers& Instance();

    // Queues `work` for the next free worker; false (and `work` dropped unrun) when kQueueLimit
    // pieces of work are waiting already or no worker could be started.
    bool Submit(Work work);

  private:
    friend class NeverDestroyed<LookupWorkers>;
    LookupWorkers() = default;

    // Starts one more worker when every worker is busy and fewer than kWorkers run; false when none
    // runs and none could be started.
    bool EnsureWorker();
    void Serve();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Work> m_Queue;
    std::size_t m_Workers = 0;
    std::size_t m_Idle = 0;
};

}  // namespace kelvane
