#pragma once
// The message queue of one thread, behind the free functions of thread_messages.h and the CWinThread
// object. Not for use outside platform/.
//
// Post, RequestQuit and Close may come from any thread; everything else belongs to the owning thread
// (the one the queue is bound to).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/thread_messages.h"

namespace kelvane {

class ThreadQueue {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A queue with a new thread id, registered so that posts to the id reach it.
    static std::shared_ptr<ThreadQueue> Create();

    explicit ThreadQueue(DWORD id);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    DWORD Id() const { return id_; }

    // False once the queue is closed.
    bool Post(const MSG& msg);
    void RequestQuit(int exitCode);
    // Unregisters the id, so posts fail from now on, and drops what is queued. Idempotent.
    void Close();

    bool Take(MSG* msg, bool remove);
    // Sleeps until a message can be taken or `deadline` passes; true when one can be taken.
    bool WaitUntil(std::optional<TimePoint> deadline);

    UINT_PTR SetTimer(UINT_PTR timerId, UINT elapseMs);
    bool KillTimer(UINT_PTR timerId);

    WaitSourceId AddSource(int fd, std::function<void()> onReadable);
    void RemoveSource(WaitSourceId id);

  private:
    struct Timer {
        std::chrono::milliseconds period;
        TimePoint due;
    };
    struct Source {
        WaitSourceId id;
        int fd;
        std::shared_ptr<std::function<void()>> onReadable;
    };

    bool HasQueuedLocked() const { return !posted_.empty() || quitCode_.has_value(); }
    bool TakeQueued(MSG* msg, bool remove);
    bool TakeTimer(MSG* msg, bool remove);
    std::optional<TimePoint> NextTimerDue() const;
    void Sleep(std::optional<TimePoint> wake);
    void SleepInPoll(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> wake);
    // Polls the sources and runs the ready ones; true when the wake-up eventfd was readable.
    bool ServeSources(int timeoutMs, bool withWakeFd);
    void RunReadySources(const std::vector<WaitSourceId>& ready);

    const DWORD id_;

    // Shared with posting threads.
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<MSG> posted_;
    std::optional<int> quitCode_;
    bool closed_ = false;
    bool waiting_ = false;    // the owner sleeps and must be woken by a post
    bool signalled_ = false;  // the eventfd holds an unread wake-up
    int wakeFd_ = -1;         // eventfd, made when the first wait source is added

    // The owner's alone.
    std::map<UINT_PTR, Timer> timers_;
    std::vector<Source> sources_;
    WaitSourceId nextSourceId_ = 1;
};

// Binds the calling thread to `queue`: its messages are the queue's from now on, and the queue is
// closed when the thread ends. Called first thing on a CWinThread's thread.
void BindCurrentThreadQueue(std::shared_ptr<ThreadQueue> queue);

// The calling thread's queue, made and registered on first use.
ThreadQueue& CurrentThreadQueue();

// The open queue of thread `threadId`, or null.
std::shared_ptr<ThreadQueue> FindThreadQueue(DWORD threadId);

}  // namespace kelvane
