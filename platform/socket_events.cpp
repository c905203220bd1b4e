#include "platform/socket_events.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/never_destroyed.h"
#include "platform/socket_errors.h"
#include "platform/socket_table.h"
#include "platform/thread_messages.h"
#include "platform/thread_queue.h"

namespace kelvane {

// One epoll set: the dispatcher's, or that of a thread that has its sockets' events reported to itself.
// A thread's set knows its sockets, so that they can go back to the dispatcher when the thread ends.
class SocketEventSet {
  public:
    SocketEventSet() : m_Fd(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~SocketEventSet() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    SocketEventSet(const SocketEventSet&) = delete;
    SocketEventSet& operator=(const SocketEventSet&) = delete;

    int Fd() const { return m_Fd; }

    // False once the thread has ended: nobody would report the socket's events.
    bool Join(SOCKET s) {
        std::lock_guard lock(m_Mutex);
        if (m_Ended) {
            return false;
        }
        m_Members.push_back(s);
        return true;
    }
    void Leave(SOCKET s) {
        std::lock_guard lock(m_Mutex);
        std::erase(m_Members, s);
    }
    // The thread has ended: the sockets that are still here.
    std::vector<SOCKET> End() {
        std::lock_guard lock(m_Mutex);
        m_Ended = true;
        return std::exchange(m_Members, {});
    }

  private:
    const int m_Fd;
    std::mutex m_Mutex;
    // A thread has a socket or two: a hash set would take a bucket array besides its nodes.
    std::vector<SOCKET> m_Members;
    bool m_Ended = false;
};

namespace {

// epoll data of the two descriptors that are not sockets; socket handles stay below 2^32.
constexpr std::uint64_t kTimerTag = std::uint64_t{1} << 62;
constexpr std::uint64_t kWorkTag = kTimerTag + 1;

// A socket's epoll data: its handle below bit 32, the count of its watch above (below kTimerTag).
constexpr std::uint32_t kArmingMask = (std::uint32_t{1} << 30) - 1;

std::uint64_t SocketTag(const SocketEntry& entry) {
    return (std::uint64_t{entry.arming & kArmingMask} << 32) | entry.handle;
}

SOCKET TaggedSocket(std::uint64_t tag) {
    return static_cast<SOCKET>(tag & 0xFFFFFFFFu);
}

std::uint32_t TaggedArming(std::uint64_t tag) {
    return static_cast<std::uint32_t>(tag >> 32) & kArmingMask;
}

// How long a listening socket rests after an accept failed for want of descriptors.
constexpr std::uint64_t kAcceptPauseMs = 250;

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Report {
    SOCKET socket;
    DWORD event;
    int error;
};

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return WinsockErrorFromErrno(errno);
    }
    return WinsockErrorFromErrno(error);
}

// The epoll conditions that report what `entry` has armed.
std::uint32_t Interest(const SocketEntry& entry) {
    if (entry.closed || entry.selected == 0) {
        return 0;
    }
    if (entry.connecting) {
        return EPOLLOUT;
    }
    std::uint32_t events = 0;
    if (entry.type == SOCKET_DATAGRAM) {
        if (entry.armed & FD_READ) {
            events |= EPOLLIN;
        }
        if (entry.armed & FD_WRITE) {
            events |= EPOLLOUT;
        }
        return events;
    }
    if (entry.listening) {
        return (entry.armed & FD_ACCEPT) ? std::uint32_t{EPOLLIN} : 0;
    }
    // Linux reports a stream that never connected as hung up; it has nothing to report.
    if (!entry.connected) {
        return 0;
    }
    if (entry.armed & FD_READ) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    if (entry.armed & FD_OOB) {
        events |= EPOLLPRI;
    }
    if (entry.armed & FD_WRITE) {
        events |= EPOLLOUT;
    }
    // Without reads selected the close comes with the peer's end; with reads selected it waits until
    // the owner has read what came before it (the owner's read re-arms FD_READ, which sees the end).
    if ((entry.armed & FD_CLOSE) && !(entry.selected & FD_READ) && !entry.peerGone) {
        events |= EPOLLRDHUP;
    }
    return events;
}

class SocketEvents {
  public:
    static const std::shared_ptr<SocketEvents>& Shared() {
        // Shared with the look-up workers, which may finish while the process ends, and never
        // destroyed: a session thread still running at exit may re-arm a socket on the epoll set,
        // which a static destructor would have closed under it.
        static NeverDestroyed<std::shared_ptr<SocketEvents>> instance(std::make_shared<SocketEvents>());
        return instance.Get();
    }

    SocketEvents() {
        epollFd_ = dispatcherSet_.Fd();
        timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        workFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        Watch(timerFd_, kTimerTag);
        Watch(workFd_, kWorkTag);
    }
    ~SocketEvents() {
        for (int fd : {workFd_, timerFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    bool Attach(SocketEventSink& sink) {
        {
            std::lock_guard lock(attachMutex_);
            if (sink_ != nullptr || epollFd_ < 0) {
                return false;
            }
            sink_ = &sink;
            dispatcherThread_ = GetCurrentThreadId();
        }
        AddWaitSource(epollFd_, [this] { DispatchReady(dispatcherSet_); });
        return true;
    }

    // Called right before the descriptor's close, which takes it out of every epoll set by itself
    // (sockets are never duplicated, and a forked child holds its copy only until its exec, which
    // closes it): no EPOLL_CTL_DEL. A fire that the close overtakes finds the handle gone.
    void Unregister(SocketEntry& entry) {
        entry.watched = false;
        entry.enabled = false;
        if (entry.eventSet) {
            entry.eventSet->Leave(entry.handle);
        }
        entry.closed = true;
        if (entry.connecting || entry.acceptPaused) {
            CancelDeadline(entry.handle);
        }
    }

    // Watches what the entry has armed, one shot. A socket with nothing armed is left out of the epoll
    // set: epoll always reports a hang-up, which a stream that has ended keeps for good.
    void Rearm(SocketEntry& entry) {
        if (entry.closed) {
            return;
        }
        std::uint32_t interest = Interest(entry);
        if (interest == 0) {
            Silence(entry);
            return;
        }
        ++entry.arming;
        epoll_event event{};
        event.events = interest | EPOLLONESHOT;
        event.data.u64 = SocketTag(entry);
        ::epoll_ctl(SetOf(entry).Fd(), entry.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.fd, &event);
        entry.watched = true;
        entry.enabled = true;
    }

    void Unwatch(SocketEntry& entry) {
        if (entry.watched) {
            ::epoll_ctl(SetOf(entry).Fd(), EPOLL_CTL_DEL, entry.fd, nullptr);
            entry.watched = false;
            entry.enabled = false;
        }
    }

    // Nothing to watch for now. A one-shot that has fired already reports nothing more and stays in
    // the set, so that the next watch is one change (MOD) instead of two (ADD after DEL); one still
    // waiting to fire must leave the set, since epoll reports a hang-up whatever it is asked for.
    void Silence(SocketEntry& entry) {
        if (entry.enabled) {
            Unwatch(entry);
        }
    }

    // Moves the socket's watch to `to` (null: the dispatcher's set): out of the old set, into the new
    // one as armed. A fire that the old set picked up already is dropped by the set check of Dispatch.
    void MoveTo(SocketEntry& entry, std::shared_ptr<SocketEventSet> to) {
        if (entry.closed || entry.eventSet == to) {
            return;
        }
        Unwatch(entry);
        if (entry.eventSet) {
            entry.eventSet->Leave(entry.handle);
        }
        if (to && !to->Join(entry.handle)) {
            to.reset();
        }
        entry.eventSet = std::move(to);
        Rearm(entry);
    }

    // The calling thread's own set, made on first use; null on the dispatching thread, or when no set
    // can be made (its sockets stay with the dispatcher then).
    std::shared_ptr<SocketEventSet> CurrentThreadSet() {
        const DWORD thread = GetCurrentThreadId();
        if (thread == dispatcherThread_.load(std::memory_order_acquire)) {
            return nullptr;
        }
        // By thread id, not by system thread: a pool thread runs one thread object after another,
        // each with a queue of its own. The queue's close hook holds the set (and its sockets, while
        // they are in it) until the thread ends; then the set goes with its descriptor.
        struct Binding {
            DWORD thread = 0;
            std::weak_ptr<SocketEventSet> set;
        };
        thread_local Binding binding;
        if (binding.thread == thread) {
            return binding.set.lock();
        }
        auto set = std::make_shared<SocketEventSet>();
        std::weak_ptr<SocketEventSet> weak = set;
        auto dispatch = [this, weak] {
            if (auto alive = weak.lock()) {
                DispatchReady(*alive);
            }
        };
        const WaitSourceId source = set->Fd() < 0 ? 0 : AddWaitSource(set->Fd(), dispatch);
        if (source == 0) {
            return nullptr;
        }
        CurrentThreadQueue().AddCloseHook([this, set, source, thread] {
            HandBack(*set);
            // Closed by the ending thread itself (always, but for a thread object destroyed unrun):
            // nothing is left to watch.
            if (GetCurrentThreadId() == thread) {
                RemoveWaitSource(source);
            }
        });
        binding = Binding{thread, weak};
        return set;
    }

    void SetDeadline(SOCKET s, std::uint64_t dueMs) {
        std::lock_guard lock(deadlineMutex_);
        deadlines_[s] = dueMs;
        ArmTimerLocked();
    }

    void CancelDeadline(SOCKET s) {
        std::lock_guard lock(deadlineMutex_);
        deadlines_.erase(s);
    }

    void RunOnDispatcher(std::function<void()> work) {
        {
            std::lock_guard lock(workMutex_);
            work_.push_back(std::move(work));
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(workFd_, &one, sizeof(one));
    }

  private:
    void Watch(int fd, std::uint64_t tag) {
        if (epollFd_ < 0 || fd < 0) {
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }

    void ArmTimerLocked() {
        itimerspec due{};
        if (!deadlines_.empty()) {
            std::uint64_t earliest = UINT64_MAX;
            for (const auto& [socket, due] : deadlines_) {
                earliest = std::min(earliest, due);
            }
            std::uint64_t now = NowMs();
            std::uint64_t left = earliest > now ? earliest - now : 1;
            due.it_value.tv_sec = static_cast<time_t>(left / 1000);
            due.it_value.tv_nsec = static_cast<long>((left % 1000) * 1000000);
        }
        ::timerfd_settime(timerFd_, 0, &due, nullptr);
    }

    SocketEventSet& SetOf(const SocketEntry& entry) {
        return entry.eventSet ? *entry.eventSet : dispatcherSet_;
    }

    // The thread of `set` has ended without closing these sockets: the dispatcher reports their events
    // again (and its sink finds their owner gone).
    void HandBack(SocketEventSet& set) {
        for (SOCKET s : set.End()) {
            auto entry = SocketTable::Instance().Find(s);
            if (!entry) {
                continue;
            }
            std::lock_guard lock(entry->mutex);
            if (entry->eventSet.get() == &set) {
                Unwatch(*entry);
                entry->eventSet.reset();
                Rearm(*entry);
            }
        }
    }

    void DispatchReady(SocketEventSet& set) {
        epoll_event ready[64];
        int count = ::epoll_wait(set.Fd(), ready, 64, 0);
        std::vector<Report> reports;
        for (int i = 0; i < count; ++i) {
            std::uint64_t tag = ready[i].data.u64;
            if (tag == kTimerTag) {
                ExpireDeadlines(reports);
            } else if (tag == kWorkTag) {
                RunWork();
            } else if (auto entry = SocketTable::Instance().Find(TaggedSocket(tag))) {
                // An entry that is gone was closed after epoll picked the event up: the event is stale.
                Dispatch(*entry, set, TaggedArming(tag), ready[i].events, reports);
            }
        }
        if (reports.empty()) {
            return;
        }
        SocketEventSink* sink = sink_.load(std::memory_order_acquire);
        for (const Report& report : reports) {
            if (sink != nullptr) {
                sink->OnSocketEvent(report.socket, report.event, report.error);
            }
        }
    }

    void Dispatch(SocketEntry& entry, SocketEventSet& from, std::uint32_t arming, std::uint32_t events,
                  std::vector<Report>& reports) {
        std::lock_guard lock(entry.mutex);
        // A fire of a set that the socket has left since (to another thread): the new set watches
        // what is armed, so nothing is lost.
        if (&SetOf(entry) != &from) {
            return;
        }
        // A fire of the latest watch leaves the one-shot silent; after a fire of an older one the
        // owner has watched again, and that watch still waits.
        if (entry.watched && arming == (entry.arming & kArmingMask)) {
            entry.enabled = false;
        }
        if (entry.closed || entry.selected == 0) {
            return;
        }
        std::size_t reportsBefore = reports.size();
        const bool wasConnecting = entry.connecting;
        if (entry.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            FinishConnect(entry, PendingSocketError(entry.fd), reports);
        }
        if (entry.type == SOCKET_DATAGRAM) {
            DispatchDatagram(entry, events, reports);
        } else if (entry.listening) {
            TakeArmed(entry, FD_ACCEPT, events & EPOLLIN, 0, reports);
        } else if (entry.connected) {
            DispatchStream(entry, events, reports);
        }
        const bool stream = entry.type == SOCKET_STREAM;
        const bool hungUp = stream && (events & (EPOLLHUP | EPOLLERR));
        // Readable at an urgent mark with nothing reported: a look behind the mark found nothing,
        // and epoll would report the same state again at once.
        const bool nothingReported = reports.size() == reportsBefore;
        const bool heldAtMark = nothingReported && stream && entry.connected && !wasConnecting &&
                                (events & EPOLLIN) && SocketAtUrgentMark(entry.fd);
        if ((hungUp || heldAtMark) && nothingReported) {
            // Nothing armed answers a state that holds (the hang-up holds for good): watching again
            // would only report it again at once. The owner's next read, send or selection watches
            // again.
            Silence(entry);
        } else {
            Rearm(entry);
        }
    }

    void DispatchDatagram(SocketEntry& entry, std::uint32_t events, std::vector<Report>& reports) {
        if (events & EPOLLERR) {
            // An error from an earlier datagram (a port unreachable ...); reading it clears it.
            PendingSocketError(entry.fd);
        }
        TakeArmed(entry, FD_READ, events & EPOLLIN, 0, reports);
        TakeArmed(entry, FD_WRITE, events & EPOLLOUT, 0, reports);
    }

    void DispatchStream(SocketEntry& entry, std::uint32_t events, std::vector<Report>& reports) {
        TakeArmed(entry, FD_OOB, events & EPOLLPRI, 0, reports);
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            DWORD waiting = SocketBytesWaiting(entry.fd);
            bool ended = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            // The owner's read after this event reads this count instead of asking again.
            const bool endFinal = ended && !entry.receiveShutDown;
            entry.seenWaiting = waiting > 0 || endFinal ? std::optional<DWORD>(waiting) : std::nullopt;
            if (waiting > 0) {
                TakeArmed(entry, FD_READ, true, 0, reports);
            }
            bool readsWanted = entry.selected & FD_READ;
            if (ended && (waiting == 0 || !readsWanted)) {
                entry.peerGone = true;
                entry.armed &= ~FD_READ;
                int error = (events & EPOLLERR) ? PendingSocketError(entry.fd) : 0;
                if (!entry.closeReported && TakeArmed(entry, FD_CLOSE, true, error, reports)) {
                    entry.closeReported = true;
                }
            }
        }
        TakeArmed(entry, FD_WRITE, events & EPOLLOUT, 0, reports);
    }

    void FinishConnect(SocketEntry& entry, int error, std::vector<Report>& reports) {
        entry.connecting = false;
        CancelDeadline(entry.handle);
        if (entry.selected & FD_CONNECT) {
            reports.push_back({entry.handle, FD_CONNECT, error});
        }
        if (error == 0) {
            entry.connected = true;
        } else {
            // A failed connect reports nothing after its FD_CONNECT.
            entry.closeReported = true;
            entry.peerGone = true;
            entry.armed = 0;
        }
    }

    // Reports `event` when it is armed and `holds`, disarming it. True when reported.
    static bool TakeArmed(SocketEntry& entry, DWORD event, bool holds, int error,
                          std::vector<Report>& reports) {
        if (!holds || !(entry.armed & event)) {
            return false;
        }
        entry.armed &= ~event;
        reports.push_back({entry.handle, event, error});
        return true;
    }

    void ExpireDeadlines(std::vector<Report>& reports) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] ssize_t got = ::read(timerFd_, &expirations, sizeof(expirations));
        std::vector<SOCKET> expired;
        {
            std::lock_guard lock(deadlineMutex_);
            std::uint64_t now = NowMs();
            for (auto it = deadlines_.begin(); it != deadlines_.end();) {
                if (it->second <= now) {
                    expired.push_back(it->first);
                    it = deadlines_.erase(it);
                } else {
                    ++it;
                }
            }
            ArmTimerLocked();
        }
        for (SOCKET s : expired) {
            auto entry = SocketTable::Instance().Find(s);
            if (!entry) {
                continue;
            }
            std::lock_guard lock(entry->mutex);
            if (!entry->closed && entry->connecting) {
                FinishConnect(*entry, WSAETIMEDOUT, reports);
                Rearm(*entry);
            } else if (!entry->closed && entry->acceptPaused) {
                entry->acceptPaused = false;
                entry->armed |= entry->selected & FD_ACCEPT;
                Rearm(*entry);
            }
        }
    }

    void RunWork() {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(workFd_, &count, sizeof(count));
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(workMutex_);
            work.swap(work_);
        }
        for (auto& item : work) {
            item();
        }
    }

    SocketEventSet dispatcherSet_;
    int epollFd_ = -1;
    int timerFd_ = -1;
    int workFd_ = -1;

    std::mutex attachMutex_;
    // Read without the lock by every thread that dispatches.
    std::atomic<SocketEventSink*> sink_{nullptr};
    std::atomic<DWORD> dispatcherThread_{0};

    std::mutex deadlineMutex_;
    std::map<SOCKET, std::uint64_t> deadlines_;

    std::mutex workMutex_;
    std::deque<std::function<void()>> work_;
};

SocketEvents& Events() {
    return *SocketEvents::Shared();
}

}  // namespace

bool SocketEventsAttach(SocketEventSink& sink) {
    return Events().Attach(sink);
}

int SocketAsyncSelect(SOCKET s, DWORD events) {
    auto entry = SocketTable::Instance().Find(s);
    if (!entry) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    std::lock_guard lock(entry->mutex);
    entry->blocking = false;
    // Urgent data comes apart from the stream only for an owner that reads it (its FD_OOB, then the
    // data behind it); for every other it is one more byte of the stream, which reads pass.
    if (events != 0 && !SocketSetOutOfBandInline(*entry, (events & FD_OOB) == 0)) {
        WSASetLastError(WinsockErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    entry->selected = events & (FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    entry->armed = entry->selected & ~FD_CONNECT;
    if (entry->acceptPaused) {
        entry->armed &= ~FD_ACCEPT;
    }
    if (entry->closeReported) {
        entry->armed &= ~FD_CLOSE;
    }
    Events().Rearm(*entry);
    return 0;
}

namespace {

int MoveSocketEvents(SOCKET s, std::shared_ptr<SocketEventSet> to) {
    auto entry = SocketTable::Instance().Find(s);
    if (!entry) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    std::lock_guard lock(entry->mutex);
    Events().MoveTo(*entry, std::move(to));
    return 0;
}

}  // namespace

int SocketEventsReportHere(SOCKET s) {
    return MoveSocketEvents(s, Events().CurrentThreadSet());
}

int SocketEventsReportOnDispatcher(SOCKET s) {
    return MoveSocketEvents(s, nullptr);
}

void SocketEventsRunOnDispatcher(std::function<void()> work) {
    // The shared pointer keeps the queue alive for a worker that finishes while the process ends.
    std::shared_ptr<SocketEvents> events = SocketEvents::Shared();
    events->RunOnDispatcher(std::move(work));
}

namespace socket_events_internal {

void Unregister(SocketEntry& entry) {
    Events().Unregister(entry);
}

void ReadDone(SocketEntry& entry, bool outOfBand) {
    entry.seenWaiting.reset();
    DWORD event = outOfBand ? FD_OOB : FD_READ;
    // After the end of the stream has been seen and reported nothing more can come to read.
    if ((entry.selected & event) && !entry.peerGone) {
        entry.armed |= event;
    }
    Events().Rearm(entry);
}

void AcceptDone(SocketEntry& entry) {
    entry.armed |= entry.selected & FD_ACCEPT;
    Events().Rearm(entry);
}

void AcceptPaused(SocketEntry& entry) {
    entry.acceptPaused = true;
    entry.armed &= ~FD_ACCEPT;
    Events().SetDeadline(entry.handle, NowMs() + kAcceptPauseMs);
    Events().Rearm(entry);
}

void SendBlocked(SocketEntry& entry) {
    entry.armed |= entry.selected & FD_WRITE;
    Events().Rearm(entry);
}

void ConnectStarted(SocketEntry& entry) {
    entry.connecting = true;
    entry.closeReported = false;
    entry.peerGone = false;
    Events().SetDeadline(entry.handle, NowMs() + SocketConnectTimeout());
    Events().Rearm(entry);
}

void Connected(SocketEntry& entry) {
    entry.connected = true;
    entry.closeReported = false;
    entry.peerGone = false;
    Events().Rearm(entry);
}

}  // namespace socket_events_internal

}  // namespace kelvane
