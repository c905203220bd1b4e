#include "foundation/lookup_workers.h"

#include <system_error>
#include <thread>

namespace kelvane {

LookupWorkers& LookupWorkers::Instance() {
    static NeverDestroyed<LookupWorkers> workers;
    return workers.Get();
}

bool LookupWorkers::Submit(Work work) {
    {
        std::lock_guard lock(m_Mutex);
        if (m_Queue.size() >= kQueueLimit || !EnsureWorker()) {
            return false;
        }
        m_Queue.push_back(std::move(work));
    }
    // Woken after the unlock, so that the worker does not wake only to wait for the mutex.
    m_Wake.notify_one();
    return true;
}

bool LookupWorkers::EnsureWorker() {
    if (m_Idle > m_Queue.size() || m_Workers >= kWorkers) {
        return m_Workers > 0;
    }
    try {
        std::thread([this] { Serve(); }).detach();
        ++m_Workers;
    } catch (const std::system_error&) {
        // The workers that run take the work in turn.
    }
    return m_Workers > 0;
}

void LookupWorkers::Serve() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        ++m_Idle;
        m_Wake.wait(lock, [this] { return !m_Queue.empty(); });
        --m_Idle;
        Work work = std::move(m_Queue.front());
        m_Queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            // One failing look-up does not end the worker.
        }
        work = nullptr;  // what the work holds goes before the worker waits again
        lock.lock();
    }
}

}  // namespace kelvane
