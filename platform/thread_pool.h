#pragma once
// The system threads that run the objects handed to CWinThread::Start. A thread whose object has
// ended waits a while for the next one, so that starting a session costs a hand-over instead of a
// new system thread; past kIdleTime, or beyond kMaxIdle waiting threads, it ends. The last work of a
// burst that outgrew the waiting threads gives the heap room the burst freed back to the system.
//
// Threads: any thread may hand work over. The pool outlives every worker (each holds a share of it).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvane {

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
  public:
    static constexpr std::size_t kMaxIdle = 64;
    static constexpr std::chrono::seconds kIdleTime{30};

    using Work = std::function<void()>;

    static std::shared_ptr<ThreadPool> Instance();

    // Runs `work` on a waiting thread, or on a new one. Throws std::system_error when no thread can be
    // made; `work` has then not run.
    void Run(Work work);

  private:
    void Serve(Work first);
    // The next work for a thread that has finished its last; empty when the thread should end.
    Work Next();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Work> m_Pending;
    std::size_t m_Idle = 0;
    // Works running now, whatever thread runs them.
    std::atomic<std::size_t> m_Running{0};
};

}  // namespace kelvane
