#pragma once
// The message queue of one thread, behind the free functions of thread_messages.h and the CWinThread
// object. Not for use outside platform/.
//
// Post, RequestQuit and Close may come from any thread; everything else belongs to the owning thread
// (the one the queue is bound to).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posted_messages.h"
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
    // Unregisters the id, so posts fail from now on, and drops what is queued, then runs the close
    // hooks. Idempotent.
    void Close();
    // Runs `hook` when the queue closes (the thread ends), on the closing thread; at once when it is
    // closed already. For what the thread leaves behind that others must take over.
    void AddCloseHook(std::function<void()> hook);

    bool Take(MSG* msg, bool remove);
    // Takes the next message, sleeping until there is one.
    void Get(MSG* msg);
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
    // The eventfd that wakes an owner sleeping in poll; closed with its last holder, since a post that
    // has let go of the mutex may still be writing to it.
    struct WakeEvent {
        explicit WakeEvent(int fdValue) : fd(fdValue) {}
        ~WakeEvent();
        WakeEvent(const WakeEvent&) = delete;
        WakeEvent& operator=(const WakeEvent&) = delete;
        const int fd;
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
    // Polls the sources and runs the ready ones.
    void ServeSources();
    // Polls the sources (and the wake-up eventfd `wakeFd` unless it is -1), noting the ready ones in
    // `ready`; true when the wake-up eventfd was readable.
    bool PollSources(int timeoutMs, int wakeFd, std::vector<WaitSourceId>& ready);
    void RunReadySources(const std::vector<WaitSourceId>& ready);

    const DWORD id_;

    // Shared with posting threads.
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    PostedMessages posted_;
    std::optional<int> quitCode_;
    bool closed_ = false;
    bool waiting_ = false;    // the owner sleeps and must be woken by a post
    bool signalled_ = false;  // the eventfd holds an unread wake-up
    // Made when the first wait source is added, dropped with the last.
    std::shared_ptr<WakeEvent> wake_;
    std::vector<std::function<void()>> closeHooks_;

    // The owner's alone.
    std::map<UINT_PTR, Timer> timers_;
    std::vector<Source> sources_;
    WaitSourceId nextSourceId_ = 1;
    bool sourcesPolled_ = false;  // a sleep has just polled the sources: the next take need not
};

// Binds the calling thread to `queue`: its messages are the queue's from now on, and the queue is
// closed when the thread ends. Called first thing on a CWinThread's thread.
void BindCurrentThreadQueue(std::shared_ptr<ThreadQueue> queue);

// The calling thread's queue, made and registered on first use.
ThreadQueue& CurrentThreadQueue();

// The open queue of thread `threadId`, or null; the calling thread's own queue may come back closed,
// and then refuses every post as an unknown thread's would.
std::shared_ptr<ThreadQueue> FindThreadQueue(DWORD threadId);

}  // namespace kelvane
