#include "platform/thread_pool.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

#include "platform/heap_tuning.h"

namespace kelvane {

namespace {

// Room on the stack of a pool thread. A session's frames are small and it keeps its buffers on the
// heap, so a fraction of the system's default of 8 MiB serves; sanitizers need several times as
// much for their bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{512} << 10;
#endif

void* RunThreadBody(void* body) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

// Starts `body` on a detached thread with a small stack; throws std::system_error when the system
// refuses the thread.
void StartDetached(std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, RunThreadBody, start.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    start.release();  // the thread owns it now
}

}  // namespace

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
    StartDetached(
        [pool = shared_from_this(), work = std::move(work)]() mutable { pool->Serve(std::move(work)); });
}

void ThreadPool::Serve(Work first) {
    for (Work work = std::move(first); work; work = Next()) {
        ++m_Running;
        work();
        work = nullptr;  // whatever the work holds goes before the thread waits
        --m_Running;
    }
}

ThreadPool::Work ThreadPool::Next() {
    std::unique_lock lock(m_Mutex);
    if (m_Idle >= kMaxIdle) {
        lock.unlock();
        if (m_Running == 0) {
            // The last work of a burst larger than the waiting room has ended: what the burst's works
            // held and freed goes back to the system instead of staying resident until the next one.
            ReturnFreedHeapToSystem();
        }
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
