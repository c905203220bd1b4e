// The event rules of asynchronous selection, over real sockets on 127.0.0.1, seen by a recording sink
// on a dispatcher thread of its own.

#include "platform/socket_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "platform/socket_api.h"
#include "platform/socket_errors.h"
#include "platform/win_thread.h"
#include "tests/support/cpu_time.h"
#include "tests/support/work_thread.h"

namespace kelvane {
namespace {

constexpr DWORD kLoopback = 0x0100007F;  // 127.0.0.1 in network order

struct Seen {
    SOCKET socket;
    DWORD event;
    int error;
    bool operator==(const Seen&) const = default;
};

class RecordingSink final : public SocketEventSink {
  public:
    void OnSocketEvent(SOCKET s, DWORD event, int error) override {
        std::function<void(const Seen&)> onEvent;
        {
            std::lock_guard lock(m_Mutex);
            m_Seen.push_back({s, event, error});
            m_Threads.push_back(GetCurrentThreadId());
            onEvent = m_OnEvent;
            m_Changed.notify_all();
        }
        if (onEvent) {
            onEvent(Seen{s, event, error});
        }
    }

    // Runs on the reporting thread after each event is recorded; empty for none.
    void SetOnEvent(std::function<void(const Seen&)> onEvent) {
        std::lock_guard lock(m_Mutex);
        m_OnEvent = std::move(onEvent);
    }

    // The threads that reported the events of `s`, in order.
    std::vector<DWORD> ThreadsOf(SOCKET s) {
        std::lock_guard lock(m_Mutex);
        std::vector<DWORD> threads;
        for (std::size_t i = 0; i < m_Seen.size(); ++i) {
            if (m_Seen[i].socket == s) {
                threads.push_back(m_Threads[i]);
            }
        }
        return threads;
    }

    // Everything reported so far, once every event that was ready before the call has been dispatched.
    std::vector<Seen> Settled() {
        for (int round = 0; round < 2; ++round) {
            std::unique_lock lock(m_Mutex);
            std::uint64_t target = ++m_FenceWanted;
            lock.unlock();
            SocketEventsRunOnDispatcher([this, target] {
                std::lock_guard inner(m_Mutex);
                m_FenceDone = target;
                m_Changed.notify_all();
            });
            lock.lock();
            m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_FenceDone >= target; });
        }
        std::lock_guard lock(m_Mutex);
        return m_Seen;
    }

    // Waits until `s` has reported `event` `times` times; the events of `s` so far.
    std::vector<Seen> WaitFor(SOCKET s, DWORD event, int times = 1) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Count(s, event) >= times; });
        return Of(s);
    }

    std::vector<Seen> Of(SOCKET s) {
        std::vector<Seen> of;
        for (const Seen& seen : m_Seen) {
            if (seen.socket == s) {
                of.push_back(seen);
            }
        }
        return of;
    }

    std::vector<Seen> SettledOf(SOCKET s) {
        Settled();
        std::lock_guard lock(m_Mutex);
        return Of(s);
    }

  private:
    int Count(SOCKET s, DWORD event) {
        int count = 0;
        for (const Seen& seen : m_Seen) {
            count += seen.socket == s && seen.event == event;
        }
        return count;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Seen> m_Seen;
    std::vector<DWORD> m_Threads;  // the reporting thread of each of m_Seen
    std::function<void(const Seen&)> m_OnEvent;
    std::uint64_t m_FenceWanted = 0;
    std::uint64_t m_FenceDone = 0;
};

RecordingSink& Sink() {
    static RecordingSink sink;
    return sink;
}

std::atomic<DWORD> dispatcherThreadId{0};

class DispatcherThread final : public CWinThread {
  public:
    bool InitInstance() override {
        dispatcherThreadId = GetCurrentThreadId();
        const bool attached = SocketEventsAttach(Sink());
        m_Attached.set_value(attached);
        return attached;
    }
    // Waits until the thread has tried to attach the sink; whether it has.
    bool WaitForAttach() { return m_Attached.get_future().get(); }

  private:
    std::promise<bool> m_Attached;
};

class DispatcherEnvironment final : public ::testing::Environment {
  public:
    // No test starts before the sink is attached: an owner thread serves its set from its takeover
    // on, and what it dispatches while no sink is attached reaches nobody, its one-shot spent.
    void SetUp() override {
        ASSERT_TRUE(m_Thread.CreateThread());
        ASSERT_TRUE(m_Thread.WaitForAttach());
    }
    void TearDown() override {
        m_Thread.PostThreadMessage(WM_QUIT, 0, 0);
        m_Thread.WaitForExit(5000);
    }

  private:
    DispatcherThread m_Thread;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DispatcherEnvironment);

// Owns one handle.
class Handle {
  public:
    explicit Handle(SOCKET s = INVALID_SOCKET) : m_Socket(s) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void Reset(SOCKET s = INVALID_SOCKET) {
        if (m_Socket != INVALID_SOCKET) {
            SocketClose(m_Socket);
        }
        m_Socket = s;
    }
    SOCKET Get() const { return m_Socket; }
    operator SOCKET() const { return m_Socket; }

  private:
    SOCKET m_Socket;
};

WORD ListenOn(const Handle& listener, int backlog = 8) {
    EXPECT_EQ(SocketBind(listener, kLoopback, 0), 0);
    EXPECT_EQ(SocketListen(listener, backlog), 0);
    SocketAddress local;
    EXPECT_EQ(SocketGetLocalAddress(listener, &local), 0);
    return local.port;
}

// A connected pair: `client` connected (blocking) to `server`, accepted from a private listener.
struct Pair {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    Handle client{SocketOpen(SOCKET_STREAM)};
    Handle server;
    Pair() {
        WORD port = ListenOn(listener);
        EXPECT_EQ(SocketConnect(client, kLoopback, port), 0);
        server.Reset(SocketAccept(listener, nullptr));
        EXPECT_NE(server.Get(), INVALID_SOCKET);
    }
};

void SendText(SOCKET s, const std::string& text) {
    ASSERT_EQ(SocketSend(s, text.data(), static_cast<int>(text.size()), 0), static_cast<int>(text.size()));
}

std::vector<DWORD> EventsOf(const std::vector<Seen>& seen) {
    std::vector<DWORD> events;
    for (const Seen& one : seen) {
        events.push_back(one.event);
    }
    return events;
}

TEST(SocketEventsTest, ReadEventIsNotReportedAgainUntilTheSocketIsRead) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    SendText(pair.client, "first");
    Sink().WaitFor(pair.server, FD_READ);
    SendText(pair.client, "second");
    EXPECT_EQ(EventsOf(Sink().SettledOf(pair.server)), (std::vector<DWORD>{FD_READ}));

    char buffer[4];
    ASSERT_EQ(SocketRecv(pair.server, buffer, sizeof(buffer), 0), 4);  // leaves data: re-armed
    EXPECT_EQ(EventsOf(Sink().SettledOf(pair.server)), (std::vector<DWORD>{FD_READ, FD_READ}));

    char rest[64];
    ASSERT_EQ(SocketRecv(pair.server, rest, sizeof(rest), 0), 7);  // drained: nothing to report
    EXPECT_EQ(Sink().SettledOf(pair.server).size(), 2u);
    SendText(pair.client, "third");
    EXPECT_EQ(EventsOf(Sink().WaitFor(pair.server, FD_READ, 3)),
              (std::vector<DWORD>{FD_READ, FD_READ, FD_READ}));
}

std::string ReceiveText(SOCKET s, int flags = 0) {
    char buffer[64];
    const int count = SocketRecv(s, buffer, sizeof buffer, flags | SOCKET_MSG_NOWAIT);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

// An owner that selects FD_OOB hears of the urgent byte and reads it apart; the stream waits at its
// mark meanwhile without the dispatcher turning on it, and goes on behind it.
TEST(SocketEventsTest, UrgentByteIsReportedThenTheDataBehindIt) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_OOB | FD_CLOSE), 0);
    SendText(pair.client, "ab");
    Sink().WaitFor(pair.server, FD_READ);
    ASSERT_EQ(SocketSend(pair.client, "c", 1, SOCKET_MSG_OOB), 1);
    Sink().WaitFor(pair.server, FD_OOB);
    EXPECT_EQ(ReceiveText(pair.server), "ab");

    const double before = test::CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(test::CpuSeconds() - before, 0.2) << "the dispatcher turns on a stream held at its mark";

    EXPECT_EQ(ReceiveText(pair.server, SOCKET_MSG_OOB), "c");
    SendText(pair.client, "de");
    EXPECT_EQ(EventsOf(Sink().WaitFor(pair.server, FD_READ, 2)),
              (std::vector<DWORD>{FD_READ, FD_OOB, FD_READ}));
    EXPECT_EQ(ReceiveText(pair.server), "de");
}

// An owner that does not select FD_OOB reads an urgent byte in its place in the stream.
TEST(SocketEventsTest, UrgentByteOfAnOwnerThatDoesNotAskIsPartOfTheStream) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    SendText(pair.client, "ab");
    ASSERT_EQ(SocketSend(pair.client, "c", 1, SOCKET_MSG_OOB), 1);
    SendText(pair.client, "de");
    std::string received;
    for (int round = 0; round < 50 && received.size() < 5; ++round) {
        Sink().Settled();
        received += ReceiveText(pair.server);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received, "abcde");
}

TEST(SocketEventsTest, SelectingReportsAtOnceWhatAlreadyHolds) {
    Pair pair;
    SendText(pair.client, "waiting");
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    EXPECT_EQ(EventsOf(Sink().WaitFor(pair.server, FD_READ)), (std::vector<DWORD>{FD_READ}));

    Handle pending{SocketOpen(SOCKET_STREAM)};
    ASSERT_EQ(SocketConnect(pending, kLoopback,
                            [&] {
                                SocketAddress local;
                                SocketGetLocalAddress(pair.listener, &local);
                                return local.port;
                            }()),
              0);
    ASSERT_EQ(SocketAsyncSelect(pair.listener, FD_ACCEPT), 0);
    EXPECT_EQ(EventsOf(Sink().WaitFor(pair.listener, FD_ACCEPT)), (std::vector<DWORD>{FD_ACCEPT}));

    Pair closed;
    closed.client.Reset();
    ASSERT_EQ(SocketAsyncSelect(closed.server, FD_READ | FD_CLOSE), 0);
    EXPECT_EQ(EventsOf(Sink().WaitFor(closed.server, FD_CLOSE)), (std::vector<DWORD>{FD_CLOSE}));

    Pair writable;
    ASSERT_EQ(SocketAsyncSelect(writable.server, FD_WRITE), 0);
    EXPECT_EQ(EventsOf(Sink().WaitFor(writable.server, FD_WRITE)), (std::vector<DWORD>{FD_WRITE}));
}

TEST(SocketEventsTest, EndOfStreamIsOneCloseAfterTheDataIsRead) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    SendText(pair.client, "last words");
    pair.client.Reset();
    EXPECT_EQ(EventsOf(Sink().SettledOf(pair.server)), (std::vector<DWORD>{FD_READ}));

    char buffer[64];
    ASSERT_EQ(SocketRecv(pair.server, buffer, sizeof(buffer), 0), 10);
    Sink().WaitFor(pair.server, FD_CLOSE);
    // Reading on after the end and selecting again report nothing more.
    ASSERT_EQ(SocketRecv(pair.server, buffer, sizeof(buffer), 0), 0);
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    std::vector<Seen> seen = Sink().SettledOf(pair.server);
    EXPECT_EQ(EventsOf(seen), (std::vector<DWORD>{FD_READ, FD_CLOSE}));
    EXPECT_EQ(seen.back().error, 0);
}

TEST(SocketEventsTest, ResetPeerIsOneCloseWithTheResetError) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ | FD_CLOSE), 0);
    // Unread data at the close makes the peer's system reset the connection.
    SendText(pair.server, "unread");
    Sink().Settled();
    pair.client.Reset();
    std::vector<Seen> seen = Sink().WaitFor(pair.server, FD_CLOSE);
    EXPECT_EQ(EventsOf(Sink().SettledOf(pair.server)), (std::vector<DWORD>{FD_CLOSE}));
    EXPECT_EQ(seen.back().error, WSAECONNRESET);
}

TEST(SocketEventsTest, AcceptEventIsReArmedByAccept) {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    WORD port = ListenOn(listener);
    ASSERT_EQ(SocketAsyncSelect(listener, FD_ACCEPT), 0);
    Handle first{SocketOpen(SOCKET_STREAM)}, second{SocketOpen(SOCKET_STREAM)};
    ASSERT_EQ(SocketConnect(first, kLoopback, port), 0);
    ASSERT_EQ(SocketConnect(second, kLoopback, port), 0);
    Sink().WaitFor(listener, FD_ACCEPT);
    EXPECT_EQ(Sink().SettledOf(listener).size(), 1u);  // two waiting, one event

    Handle accepted{SocketAccept(listener, nullptr)};
    ASSERT_NE(accepted.Get(), INVALID_SOCKET);
    EXPECT_EQ(Sink().SettledOf(listener).size(), 2u);  // the second is still waiting
    Handle acceptedToo{SocketAccept(listener, nullptr)};
    ASSERT_NE(acceptedToo.Get(), INVALID_SOCKET);
    EXPECT_EQ(Sink().SettledOf(listener).size(), 2u);
    // A non-blocking accept with nothing waiting would block.
    EXPECT_EQ(SocketAccept(listener, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(SocketEventsTest, WriteEventFollowsConnectAndASendThatWouldBlock) {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    WORD port = ListenOn(listener);
    Handle client{SocketOpen(SOCKET_STREAM)};
    ASSERT_EQ(SocketAsyncSelect(client, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(SocketConnect(client, kLoopback, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    Sink().WaitFor(client, FD_WRITE);
    EXPECT_EQ(Sink().SettledOf(client), (std::vector<Seen>{{client, FD_CONNECT, 0}, {client, FD_WRITE, 0}}));

    // Fill the connection until a send would block; the write event comes once the peer drains it.
    Handle server{SocketAccept(listener, nullptr)};
    std::vector<char> block(65536, 'x');
    int blocked = 0;
    for (int i = 0; i < 1000 && blocked == 0; ++i) {
        if (SocketSend(client, block.data(), static_cast<int>(block.size()), 0) == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            blocked = 1;
        }
    }
    ASSERT_EQ(blocked, 1);
    EXPECT_EQ(Sink().SettledOf(client).size(), 2u);
    std::vector<char> sink(1 << 20);
    for (int i = 0; i < 200 && Sink().SettledOf(client).size() < 3; ++i) {
        SocketRecv(server, sink.data(), static_cast<int>(sink.size()), 0);
    }
    EXPECT_EQ(EventsOf(Sink().SettledOf(client)), (std::vector<DWORD>{FD_CONNECT, FD_WRITE, FD_WRITE}));
}

TEST(SocketEventsTest, RefusedBackgroundConnectReportsTheRefusal) {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    WORD port = ListenOn(listener);
    listener.Reset();  // nobody listens there now
    Handle client{SocketOpen(SOCKET_STREAM)};
    ASSERT_EQ(SocketAsyncSelect(client, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(SocketConnect(client, kLoopback, port), SOCKET_ERROR);
    Sink().WaitFor(client, FD_CONNECT);
    EXPECT_EQ(Sink().SettledOf(client), (std::vector<Seen>{{client, FD_CONNECT, WSAECONNREFUSED}}));
}

// A listener whose accept queue is full drops further connection requests, so a connect to it waits.
struct FullListener {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    Handle queued[3] = {Handle{SocketOpen(SOCKET_STREAM)}, Handle{SocketOpen(SOCKET_STREAM)},
                        Handle{SocketOpen(SOCKET_STREAM)}};
    WORD port = 0;
    FullListener() {
        port = ListenOn(listener, 0);
        for (Handle& h : queued) {
            SocketAsyncSelect(h, 0);
            SocketConnect(h, kLoopback, port);
        }
    }
};

class ConnectTimeoutTest : public ::testing::Test {
  protected:
    void SetUp() override { SetSocketConnectTimeout(300); }
    void TearDown() override { SetSocketConnectTimeout(21000); }
};

TEST_F(ConnectTimeoutTest, BlockingAndBackgroundConnectsTimeOut) {
    EXPECT_EQ(SocketConnectTimeout(), 300u);
    FullListener full;
    Handle blocking{SocketOpen(SOCKET_STREAM)};
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(SocketConnect(blocking, kLoopback, full.port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));

    Handle background{SocketOpen(SOCKET_STREAM)};
    ASSERT_EQ(SocketAsyncSelect(background, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
    ASSERT_EQ(SocketConnect(background, kLoopback, full.port), SOCKET_ERROR);
    Sink().WaitFor(background, FD_CONNECT);
    EXPECT_EQ(Sink().SettledOf(background), (std::vector<Seen>{{background, FD_CONNECT, WSAETIMEDOUT}}));
}

TEST(SocketEventsTest, EventOfAClosedSocketNeverReachesTheSocketThatReusesItsDescriptor) {
    Pair pair;
    ASSERT_EQ(SocketAsyncSelect(pair.server, FD_READ), 0);
    SocketRecv(pair.server, nullptr, 0, SOCKET_MSG_NOWAIT);
    SendText(pair.client, "for the old socket");
    SOCKET old = pair.server.Get();
    pair.server.Reset();  // closed with data waiting and, perhaps, its event in flight

    // Linux gives the freed descriptor number to the next socket; its handle is a new one.
    Handle fresh{SocketOpen(SOCKET_DATAGRAM)};
    EXPECT_NE(fresh.Get(), old);
    ASSERT_EQ(SocketAsyncSelect(fresh, FD_READ), 0);
    Sink().Settled();
    EXPECT_TRUE(Sink().SettledOf(fresh).empty());
    char buffer[8];
    EXPECT_EQ(SocketRecv(old, buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(SocketEventsTest, EmptyDatagramIsConsumedAndDoesNotStallTheSocket) {
    Handle receiver{SocketOpen(SOCKET_DATAGRAM)};
    ASSERT_EQ(SocketBind(receiver, kLoopback, 0), 0);
    SocketAddress at;
    ASSERT_EQ(SocketGetLocalAddress(receiver, &at), 0);
    Handle sender{SocketOpen(SOCKET_DATAGRAM)};
    ASSERT_EQ(SocketAsyncSelect(receiver, FD_READ), 0);

    ASSERT_EQ(SocketSendTo(sender, "", 0, 0, kLoopback, at.port), 0);
    Sink().WaitFor(receiver, FD_READ);
    char buffer[16];
    SocketAddress from;
    EXPECT_EQ(SocketRecvFrom(receiver, buffer, sizeof(buffer), SOCKET_MSG_NOWAIT, &from), 0);
    EXPECT_EQ(SocketRecvFrom(receiver, buffer, sizeof(buffer), SOCKET_MSG_NOWAIT, &from), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(SocketSendTo(sender, "data", 4, 0, kLoopback, at.port), 4);
    Sink().Settled();
    EXPECT_EQ(EventsOf(Sink().SettledOf(receiver)), (std::vector<DWORD>{FD_READ, FD_READ}));
    EXPECT_EQ(SocketRecvFrom(receiver, buffer, 2, SOCKET_MSG_NOWAIT, &from), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);  // a datagram too big for the buffer, as the platform
}

TEST(SocketEventsTest, SendingToAResetPeerFailsWithoutEndingTheProcess) {
    Pair pair;
    SendText(pair.server, "unread");
    pair.client.Reset();  // resets, as data was left unread
    std::vector<char> block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 20 && result != SOCKET_ERROR; ++i) {
        result = SocketSend(pair.server, block.data(), static_cast<int>(block.size()), 0);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// CPU time of the process, in milliseconds.
long CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

TEST(SocketEventsTest, HungUpSocketsDoNotKeepTheDispatcherBusy) {
    // Every state in which Linux keeps reporting a hang-up: ended, reset, never connected, refused.
    Pair ended, reset;
    ended.client.Reset();
    SendText(reset.server, "unread");
    reset.client.Reset();
    Handle unconnected{SocketOpen(SOCKET_STREAM)};
    Handle refused{SocketOpen(SOCKET_STREAM)};
    const DWORD all = FD_READ | FD_WRITE | FD_OOB | FD_CLOSE | FD_CONNECT;
    for (SOCKET s : {ended.server.Get(), reset.server.Get(), unconnected.Get(), refused.Get()}) {
        ASSERT_EQ(SocketAsyncSelect(s, all), 0);
    }
    SocketConnect(refused, kLoopback, 1);
    Sink().Settled();
    long before = CpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a measuring window, not a wait
    Sink().Settled();
    EXPECT_LT(CpuMs() - before, 100);
}

// A thread that takes sockets over: their events are then reported on it, while it waits for its
// messages.
class OwnerThread final : public test::WorkThread {
  public:
    OwnerThread() { EXPECT_TRUE(CreateThread()); }
    void TakeOver(SOCKET s, DWORD events) {
        RunThere([s, events] {
            EXPECT_EQ(SocketEventsReportHere(s), 0);
            EXPECT_EQ(SocketAsyncSelect(s, events), 0);
        });
    }
};

std::size_t OpenDescriptors() {
    const std::filesystem::path fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds), {}));
}

// Owner changes move the socket between the threads' event sets: an event that is ready while the
// old owner is busy comes on the new owner, once, and never later on the old one.
TEST(SocketEventsTest, ASocketTakenOverByAnotherThreadIsReportedOnlyThere) {
    Pair pair;
    OwnerThread first;
    OwnerThread second;
    first.TakeOver(pair.server, FD_READ | FD_CLOSE);
    SendText(pair.client, "onetwo");
    Sink().WaitFor(pair.server, FD_READ);
    EXPECT_EQ(Sink().ThreadsOf(pair.server), (std::vector<DWORD>{first.ThreadId()}));

    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    first.RunThere(
        [&holding, released] {
            holding.set_value();
            released.wait();
        },
        false);
    holding.get_future().wait();
    char buffer[3];
    ASSERT_EQ(SocketRecv(pair.server, buffer, sizeof buffer, 0), 3);  // "two" is left: armed again
    second.TakeOver(pair.server, FD_READ | FD_CLOSE);
    Sink().WaitFor(pair.server, FD_READ, 2);
    release.set_value();
    first.Settle();
    second.Settle();
    EXPECT_EQ(EventsOf(Sink().SettledOf(pair.server)), (std::vector<DWORD>{FD_READ, FD_READ}));
    EXPECT_EQ(Sink().ThreadsOf(pair.server), (std::vector<DWORD>{first.ThreadId(), second.ThreadId()}));

    // Back to the dispatcher, which reports the end.
    ASSERT_EQ(SocketEventsReportOnDispatcher(pair.server), 0);
    EXPECT_EQ(ReceiveText(pair.server), "two");
    pair.client.Reset();
    Sink().WaitFor(pair.server, FD_CLOSE);
    EXPECT_EQ(Sink().ThreadsOf(pair.server).back(), dispatcherThreadId.load());
}

// A thread that ends owning sockets leaves no descriptor of its own behind, and their events are
// reported on the dispatcher again instead of never.
TEST(SocketEventsTest, SocketsOfAThreadThatEndsGoBackToTheDispatcher) {
    Pair pair;
    Sink().Settled();  // the dispatcher has made its lasting descriptors
    const std::size_t descriptorsBefore = OpenDescriptors();
    {
        OwnerThread owner;
        owner.TakeOver(pair.server, FD_READ | FD_CLOSE);
        owner.End();
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    SendText(pair.client, "late");
    Sink().WaitFor(pair.server, FD_READ);
    EXPECT_EQ(Sink().ThreadsOf(pair.server), (std::vector<DWORD>{dispatcherThreadId.load()}));
}

// The owner selects again in its event handler, so that its set keeps reporting, while another thread
// closes the socket: the close never races the delivery in progress (the reads stay the owner's, as
// the rules say), and the owner goes on serving.
TEST(SocketEventsTest, ACloseFromAnotherThreadDuringTheOwnersDeliveryIsSafe) {
    OwnerThread owner;
    const DWORD ownerId = owner.ThreadId();
    Sink().SetOnEvent([ownerId](const Seen& seen) {
        if (GetCurrentThreadId() == ownerId && seen.event == FD_READ) {
            SocketAsyncSelect(seen.socket, FD_READ | FD_CLOSE);  // fails once closed
        }
    });
    for (int round = 0; round < 50; ++round) {
        Pair pair;
        owner.TakeOver(pair.server, FD_READ | FD_CLOSE);
        SendText(pair.client, std::string(64, 'x'));
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
        pair.server.Reset();
    }
    owner.Settle();
    Sink().SetOnEvent(nullptr);
    Pair last;
    owner.TakeOver(last.server, FD_READ | FD_CLOSE);
    SendText(last.client, "still served");
    EXPECT_EQ(EventsOf(Sink().WaitFor(last.server, FD_READ)), (std::vector<DWORD>{FD_READ}));
    EXPECT_EQ(Sink().ThreadsOf(last.server), (std::vector<DWORD>{ownerId}));
}

TEST(SocketErrorsTest, LinuxErrorsMapToTheSocketErrorNumbers) {
    struct Case {
        int error;
        int expected;
    };
    const Case cases[] = {
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {EINVAL, 10022},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOBUFS, 10055},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {EACCES, 10013},
        {ENOTCONN, 10057},
        {EBADF, 10038},
        {0, 0},
        {EIO, EIO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WinsockErrorFromErrno(c.error), c.expected) << "errno " << c.error;
    }
}

// A blocking socket's calls wait for what comes later, a non-blocking one's answer at once; also
// after the socket's events were switched on and off again.
TEST(SocketApiTest, BlockingCallsWaitForWhatComesLater) {
    Handle listener{SocketOpen(SOCKET_STREAM)};
    const WORD port = ListenOn(listener);
    auto connectLater = std::async(std::launch::async, [port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Handle client{SocketOpen(SOCKET_STREAM)};
        EXPECT_EQ(SocketConnect(client, kLoopback, port), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SendText(client, "late");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SendText(client, "later");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    Handle server{SocketAccept(listener, nullptr)};
    ASSERT_NE(server.Get(), INVALID_SOCKET);
    char buffer[16];
    ASSERT_EQ(SocketRecv(server, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "late");

    ASSERT_EQ(SocketAsyncSelect(server, 0), 0);
    EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(SocketSetBlocking(server, true), 0);
    ASSERT_EQ(SocketRecv(server, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "later");
    EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer, 0), 0);  // waits for the end
    connectLater.get();
}

TEST(SocketApiTest, BindingAnAddressInUseFailsWithItsNumber) {
    Handle first{SocketOpen(SOCKET_STREAM)};
    WORD port = ListenOn(first);
    Handle second{SocketOpen(SOCKET_STREAM)};
    EXPECT_EQ(SocketBind(second, kLoopback, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(SocketParseAddress("127.0.0.1"), kLoopback);
    EXPECT_EQ(SocketParseAddress("not an address"), SOCKET_ADDRESS_NONE);
    EXPECT_EQ(SocketFormatAddress(kLoopback), "127.0.0.1");
    EXPECT_EQ(SocketOpen(7), INVALID_SOCKET);
}

// Sockets opened and closed by many threads at once each keep a handle of their own, and every handle
// reaches its own socket: each thread binds its sockets to ports of their own and finds them there.
TEST(SocketApiTest, SocketsOpenedAndClosedByManyThreadsAtOnceKeepHandlesOfTheirOwn) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    constexpr int kHeld = 4;
    std::mutex openMutex;
    std::set<SOCKET> open;
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::pair<SOCKET, WORD>> held;
            for (int i = 0; i < kHeld; ++i) {
                const SOCKET s = SocketOpen(SOCKET_DATAGRAM);
                SocketAddress local;
                if (s == INVALID_SOCKET || SocketBind(s, kLoopback, 0) != 0 ||
                    SocketGetLocalAddress(s, &local) != 0) {
                    ++failures;
                    continue;
                }
                std::lock_guard lock(openMutex);
                if (!open.insert(s).second) {
                    ++failures;  // a handle given twice
                }
                held.emplace_back(s, local.port);
            }
            for (const auto& [s, port] : held) {
                SocketAddress local;
                if (SocketGetLocalAddress(s, &local) != 0 || local.port != port) {
                    ++failures;  // the handle reached another socket
                }
                {
                    std::lock_guard lock(openMutex);
                    open.erase(s);
                }
                SocketClose(s);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kelvane
