#include "platform/thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "platform/never_destroyed.h"

namespace kelvane {

namespace {

// Every live queue by thread id. Function-local so that thread objects built before main find it,
// and never destroyed: a pool thread that ends while the process exits still closes its queue here.
// Every post looks its queue up here, so look-ups share the lock; only a thread's start and end take
// it alone.
struct QueueRegistry {
    std::shared_mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::atomic<DWORD> nextId{1};
};

QueueRegistry& Registry() {
    static NeverDestroyed<QueueRegistry> registry;
    return registry.Get();
}

// The calling thread's queue; closed when the thread ends so that later posts fail.
struct ThreadBinding {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadBinding() {
        if (queue) {
            queue->Close();
        }
    }
};

thread_local ThreadBinding binding;

int PollTimeoutMs(std::optional<ThreadQueue::TimePoint> wake) {
    if (!wake) {
        return -1;
    }
    auto left = *wake - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Round up: waking a little early would only make the caller sleep again for the remainder.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

}  // namespace

std::shared_ptr<ThreadQueue> ThreadQueue::Create() {
    QueueRegistry& registry = Registry();
    auto queue = std::make_shared<ThreadQueue>(registry.nextId++);
    std::lock_guard lock(registry.mutex);
    registry.queues.emplace(queue->Id(), queue);
    return queue;
}

ThreadQueue::ThreadQueue(DWORD id) : id_(id) {}

ThreadQueue::~ThreadQueue() = default;

ThreadQueue::WakeEvent::~WakeEvent() {
    ::close(fd);
}

bool ThreadQueue::Post(const MSG& msg) {
    bool wake = false;
    std::shared_ptr<WakeEvent> signal;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        posted_.push_back(msg);
        if (waiting_) {
            wake = true;
            if (wake_ && !signalled_) {
                signal = wake_;
                signalled_ = true;
            }
        }
    }
    // Woken after the unlock, so that the owner does not wake only to wait for our mutex. The caller
    // holds a share of the eventfd. A wake-up that comes after the owner has woken anyway is drained
    // at its next poll.
    if (signal) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(signal->fd, &one, sizeof one);
    }
    if (wake) {
        wakeUp_.notify_one();
    }
    return true;
}

void ThreadQueue::RequestQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    quitCode_ = exitCode;
}

void ThreadQueue::Close() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        posted_.clear();
        hooks.swap(closeHooks_);
    }
    {
        QueueRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.queues.erase(id_);
    }
    for (auto& hook : hooks) {
        hook();
    }
}

void ThreadQueue::AddCloseHook(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            closeHooks_.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

bool ThreadQueue::Take(MSG* msg, bool remove) {
    // Every other take polls, so that a ready source is served even while messages keep coming.
    if (!sources_.empty() && !std::exchange(sourcesPolled_, false)) {
        ServeSources();
    }
    return TakeQueued(msg, remove) || TakeTimer(msg, remove);
}

void ThreadQueue::Get(MSG* msg) {
    while (!Take(msg, true)) {
        Sleep(NextTimerDue());
    }
}

bool ThreadQueue::TakeQueued(MSG* msg, bool remove) {
    std::lock_guard lock(mutex_);
    if (!posted_.empty()) {
        *msg = posted_.front();
        if (remove) {
            posted_.pop_front();
        }
        return true;
    }
    if (quitCode_) {
        *msg = MSG{WM_QUIT, static_cast<WPARAM>(*quitCode_), 0};
        if (remove) {
            quitCode_.reset();
        }
        return true;
    }
    return false;
}

bool ThreadQueue::TakeTimer(MSG* msg, bool remove) {
    auto now = std::chrono::steady_clock::now();
    auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
        return a.second.due < b.second.due;
    });
    if (earliest == timers_.end() || earliest->second.due > now) {
        return false;
    }
    *msg = MSG{WM_TIMER, earliest->first, 0};
    if (remove) {
        // Keep the rhythm, but a tick missed while the thread was busy is skipped, not made up.
        Timer& timer = earliest->second;
        timer.due += timer.period;
        if (timer.due <= now) {
            timer.due = now + timer.period;
        }
    }
    return true;
}

std::optional<ThreadQueue::TimePoint> ThreadQueue::NextTimerDue() const {
    std::optional<TimePoint> next;
    for (const auto& [id, timer] : timers_) {
        if (!next || timer.due < *next) {
            next = timer.due;
        }
    }
    return next;
}

bool ThreadQueue::WaitUntil(std::optional<TimePoint> deadline) {
    for (;;) {
        MSG peeked;
        if (Take(&peeked, false)) {
            return true;
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return false;
        }
        std::optional<TimePoint> wake = NextTimerDue();
        if (deadline && (!wake || *deadline < *wake)) {
            wake = deadline;
        }
        Sleep(wake);
    }
}

void ThreadQueue::Sleep(std::optional<TimePoint> wake) {
    std::unique_lock lock(mutex_);
    if (HasQueuedLocked()) {
        return;
    }
    waiting_ = true;
    if (sources_.empty()) {
        auto woken = [this] { return HasQueuedLocked(); };
        if (wake) {
            wakeUp_.wait_until(lock, *wake, woken);
        } else {
            wakeUp_.wait(lock, woken);
        }
        waiting_ = false;
        return;
    }
    SleepInPoll(lock, wake);
}

void ThreadQueue::SleepInPoll(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> wake) {
    std::shared_ptr<WakeEvent> wakeEvent = wake_;
    lock.unlock();
    std::vector<WaitSourceId> ready;
    const bool wakeFdReadable = PollSources(PollTimeoutMs(wake), wakeEvent->fd, ready);
    lock.lock();
    waiting_ = false;
    if (signalled_ || wakeFdReadable) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wakeEvent->fd, &count, sizeof count);
        signalled_ = false;
    }
    // Awake before the sources run: what they post to this thread (its socket events) needs no
    // wake-up.
    lock.unlock();
    RunReadySources(ready);
    sourcesPolled_ = true;
}

void ThreadQueue::ServeSources() {
    std::vector<WaitSourceId> ready;
    PollSources(0, -1, ready);
    RunReadySources(ready);
}

bool ThreadQueue::PollSources(int timeoutMs, int wakeFd, std::vector<WaitSourceId>& readyIds) {
    const bool withWakeFd = wakeFd >= 0;
    std::vector<pollfd> fds;
    fds.reserve(sources_.size() + 1);
    if (withWakeFd) {
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
    }
    for (const Source& source : sources_) {
        fds.push_back(pollfd{source.fd, POLLIN, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) {
        return false;
    }
    std::size_t first = withWakeFd ? 1 : 0;
    for (std::size_t i = first; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
            readyIds.push_back(sources_[i - first].id);
        }
    }
    return withWakeFd && fds[0].revents != 0;
}

void ThreadQueue::RunReadySources(const std::vector<WaitSourceId>& ready) {
    for (WaitSourceId id : ready) {
        // A callback may have removed this source, or others, in the meantime.
        auto found =
            std::find_if(sources_.begin(), sources_.end(), [id](const Source& s) { return s.id == id; });
        if (found == sources_.end()) {
            continue;
        }
        auto callback = found->onReadable;
        (*callback)();
    }
}

UINT_PTR ThreadQueue::SetTimer(UINT_PTR timerId, UINT elapseMs) {
    if (timerId == 0) {
        return 0;
    }
    std::chrono::milliseconds period(std::max<UINT>(elapseMs, 1));
    timers_[timerId] = Timer{period, std::chrono::steady_clock::now() + period};
    return timerId;
}

bool ThreadQueue::KillTimer(UINT_PTR timerId) {
    return timers_.erase(timerId) != 0;
}

WaitSourceId ThreadQueue::AddSource(int fd, std::function<void()> onReadable) {
    if (fd < 0 || !onReadable) {
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        if (!wake_) {
            int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd < 0) {
                return 0;
            }
            wake_ = std::make_shared<WakeEvent>(fd);
        }
    }
    WaitSourceId id = nextSourceId_++;
    sources_.push_back(Source{id, fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
    return id;
}

void ThreadQueue::RemoveSource(WaitSourceId id) {
    std::erase_if(sources_, [id](const Source& s) { return s.id == id; });
    if (sources_.empty()) {
        // A thread object that has ended keeps no descriptor while its pool thread waits for the
        // next one.
        std::lock_guard lock(mutex_);
        wake_.reset();
        signalled_ = false;
    }
}

void BindCurrentThreadQueue(std::shared_ptr<ThreadQueue> queue) {
    if (binding.queue && binding.queue != queue) {
        binding.queue->Close();
    }
    binding.queue = std::move(queue);
}

ThreadQueue& CurrentThreadQueue() {
    if (!binding.queue) {
        binding.queue = ThreadQueue::Create();
    }
    return *binding.queue;
}

std::shared_ptr<ThreadQueue> FindThreadQueue(DWORD threadId) {
    // A thread that posts to itself (a socket's event delivered on its owner's thread, a session's
    // own WM_QUIT) finds its queue without the registry's lock. Once closed, that queue refuses the
    // post as the registry would by then.
    if (binding.queue && binding.queue->Id() == threadId) {
        return binding.queue;
    }
    QueueRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    auto found = registry.queues.find(threadId);
    return found == registry.queues.end() ? nullptr : found->second;
}

}  // namespace kelvane
