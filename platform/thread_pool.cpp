#include "platform/thread_pool.h"

#include <thread>

namespace kelvane {

std::shared_ptr<ThreadPool> ThreadPool::Instance() {
    static const std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>();
    return pool;
}

void ThreadPool::Run(Work work) {
    bool handedOver = false;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Idle > m_Pending.size()) {
            m_Pending.push_back(std::move(work));
            handedOver = true;
        }
    }
    if (handedOver) {
        // After the unlock: the woken thread takes the work without waiting for our mutex.
        m_Wake.notify_one();
        return;
    }
    std::thread worker(
        [pool = shared_from_this(), work = std::move(work)]() mutable { pool->Serve(std::move(work)); });
    worker.detach();
}

void ThreadPool::Serve(Work first) {
    for (Work work = std::move(first); work; work = Next()) {
        work();
        work = nullptr;  // whatever the work holds goes before the thread waits
    }
}

ThreadPool::Work ThreadPool::Next() {
    std::unique_lock lock(m_Mutex);
    if (m_Idle >= kMaxIdle) {
        return nullptr;
    }
    ++m_Idle;
    m_Wake.wait_for(lock, kIdleTime, [this] { return !m_Pending.empty(); });
    --m_Idle;
    if (m_Pending.empty()) {
        return nullptr;
    }
    Work work = std::move(m_Pending.front());
    m_Pending.pop_front();
    return work;
}

}  // namespace kelvane
