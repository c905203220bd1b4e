// The socket event rules as the owner thread of an X1Socket sees them: posted thread messages.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/process.h"
#include "platform/socket_errors.h"
#include "tests/support/socket_environment.h"
#include "tests/support/wait_until.h"
#include "tests/support/work_thread.h"

namespace kelvane {
namespace {

using test::SocketMessages;
using test::StreamPair;

class X1SocketEventsTest : public ::testing::Test {
  protected:
    // AsyncSelect takes no arguments and works from the mask stored in the socket, so the mask has
    // to be set first.
    static void SelectReadClose(X1Socket& socket) {
        socket.SetEventMask(FD_READ | FD_CLOSE);
        socket.AsyncSelect();
    }
    // Records the socket messages posted to the test's own thread, which owns the sockets that a
    // test doesn't hand elsewhere.
    SocketMessages m_Messages;
};

TEST_F(X1SocketEventsTest, OneReadEventPerReadAndNoneWhileDataIsLeftUnread) {
    StreamPair pair;
    SelectReadClose(pair.server);
    pair.client.Send("0123456789", 10);
    m_Messages.WaitFor(WM_SOCKET_READ, pair.server.GetSocket());
    pair.client.Send("abc", 3);
    // The three new bytes bring no second event, because nothing has been read since the first.
    EXPECT_EQ(m_Messages.Settle().size(), 1u);

    char buffer[4];
    EXPECT_EQ(pair.server.Receive(buffer, 4), 4);  // 9 bytes left: one more event
    m_Messages.Settle();
    EXPECT_EQ(m_Messages.For(pair.server.GetSocket()), (std::vector<UINT>{WM_SOCKET_READ, WM_SOCKET_READ}));
    char rest[32];
    // This read takes the last of the 13 bytes, so it leaves nothing to report and the count stays
    // at two events.
    EXPECT_EQ(pair.server.Receive(rest, sizeof(rest)), 9);
    EXPECT_EQ(pair.server.Receive(rest, sizeof(rest)), 0);  // nothing waiting answers 0 at once
    EXPECT_EQ(m_Messages.Settle().size(), 2u);
    EXPECT_EQ(pair.server.GetBytesReceived(), 13u);
    EXPECT_EQ(pair.client.GetBytesSent(), 13u);
}

TEST_F(X1SocketEventsTest, AsyncSelectPostsAtOnceWhatAlreadyHolds) {
    StreamPair pair;
    pair.client.Send("waiting", 7);
    test::Listener listener;
    // Connected but not yet accepted, so the listener already has a connection waiting when it
    // selects FD_ACCEPT.
    X1Socket pending;
    pending.Create();
    pending.Connect("127.0.0.1", listener.Port());
    StreamPair closed;
    closed.client.Close();

    // Data, waiting connection and closed peer were all in place before these selections. No later
    // change on the wire could trigger the events, so they must come from a check made when
    // selecting.
    SelectReadClose(pair.server);
    listener.Socket().SetEventMask(FD_ACCEPT);
    listener.Socket().AsyncSelect();
    SelectReadClose(closed.server);
    m_Messages.Settle();
    EXPECT_EQ(m_Messages.For(pair.server.GetSocket()), (std::vector<UINT>{WM_SOCKET_READ}));
    EXPECT_EQ(m_Messages.For(listener.Socket().GetSocket()), (std::vector<UINT>{WM_SOCKET_ACCEPT}));
    EXPECT_EQ(m_Messages.For(closed.server.GetSocket()), (std::vector<UINT>{WM_SOCKET_CLOSE}));
}

TEST_F(X1SocketEventsTest, OneCloseEventAfterTheDataIsRead) {
    StreamPair pair;
    SelectReadClose(pair.server);
    pair.client.Send("bye", 3);
    pair.client.Close();
    m_Messages.Settle();
    // The peer has already closed, but the close event is held back while its 3 bytes are unread.
    // An owner that stops at the close event therefore loses no data.
    EXPECT_EQ(m_Messages.For(pair.server.GetSocket()), (std::vector<UINT>{WM_SOCKET_READ}));
    char buffer[8];
    EXPECT_EQ(pair.server.Receive(buffer, sizeof(buffer)), 3);
    m_Messages.WaitFor(WM_SOCKET_CLOSE, pair.server.GetSocket());
    // Reads after the end bring no second close.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof(buffer)), 0);
    m_Messages.Settle();
    EXPECT_EQ(m_Messages.For(pair.server.GetSocket()), (std::vector<UINT>{WM_SOCKET_READ, WM_SOCKET_CLOSE}));
}

TEST_F(X1SocketEventsTest, TheCloseEventCarriesZeroForAnOrderlyEndAndTheErrorOfAReset) {
    // Waits for the close event of one socket and returns its lParam. The handle is compared
    // because the recorder also holds messages of the other pair; -1 means that no close came and
    // equals neither expected answer.
    auto closeError = [this](SOCKET socket) {
        for (const MSG& msg : m_Messages.WaitFor(WM_SOCKET_CLOSE, socket)) {
            if (msg.message == WM_SOCKET_CLOSE && msg.wParam == socket) {
                return msg.lParam;
            }
        }
        return LPARAM{-1};
    };
    StreamPair orderly;
    SelectReadClose(orderly.server);
    orderly.client.Close();
    EXPECT_EQ(closeError(orderly.server.GetSocket()), 0);

    // Closing with input left unread makes the system reset the connection.
    StreamPair reset;
    SelectReadClose(reset.server);
    reset.server.Send("unread", 6);
    // Waits up to 500 * 10 ms = 5 seconds for the bytes to arrive. The client has to close with
    // them waiting, or the close would not be the reset this case needs.
    for (int wait = 0; wait < 500 && reset.client.BytesAvailable() == 0; ++wait) {
        Sleep(10);
    }
    ASSERT_GT(reset.client.BytesAvailable(), 0u);
    reset.client.Close();
    EXPECT_EQ(closeError(reset.server.GetSocket()), WSAECONNRESET);
}

TEST_F(X1SocketEventsTest, SendSwitchesNotificationsOffAndOnAgain) {
    StreamPair pair;
    SelectReadClose(pair.server);
    EXPECT_EQ(pair.server.Send("reply", 5), 5);
    // Send leaves the notifications as it found them. The request that follows checks that events
    // really arrive again, not just that the flag is set.
    EXPECT_TRUE(pair.server.AreNotificationsOn());
    pair.client.Send("request", 7);
    m_Messages.WaitFor(WM_SOCKET_READ, pair.server.GetSocket());
    char buffer[8];
    EXPECT_EQ(pair.client.Receive(buffer, sizeof(buffer)), 5);
}

TEST_F(X1SocketEventsTest, RefusedConnectPostsTheConnectEventWithTheError) {
    WORD port;
    {
        // The listener lives only to the end of this block. Its port was free to listen on a
        // moment ago and now has no listener, so a connect to it is refused.
        test::Listener gone;
        port = gone.Port();
    }
    X1Socket client;
    client.Create();
    client.SetEventMask(FD_CONNECT | FD_READ | FD_CLOSE);
    client.AsyncSelect();
    client.ConnectAsync("127.0.0.1", port);
    const std::vector<MSG>& messages = m_Messages.WaitFor(WM_SOCKET_CONNECT, client.GetSocket());
    // One message in all: a refused connect brings neither a read nor a close event, though both
    // are selected.
    ASSERT_EQ(m_Messages.Settle().size(), 1u);
    EXPECT_EQ(messages[0].lParam, WSAECONNREFUSED);
}

TEST_F(X1SocketEventsTest, ConnectEventThenWriteEventOnSuccess) {
    test::Listener listener;
    X1Socket client;
    client.Create();
    client.SetEventMask(FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE);
    client.AsyncSelect();
    client.ConnectAsync("127.0.0.1", listener.Port());
    // The write event is the last one expected, so once it is here the connect event must have
    // been recorded too.
    m_Messages.WaitFor(WM_SOCKET_WRITE, client.GetSocket());
    m_Messages.Settle();
    ASSERT_EQ(m_Messages.For(client.GetSocket()), (std::vector<UINT>{WM_SOCKET_CONNECT, WM_SOCKET_WRITE}));
    // An lParam of 0 in the connect event means success; a failed connect carries its error number
    // there.
    EXPECT_EQ(m_Messages.All()[0].lParam, 0);
}

TEST_F(X1SocketEventsTest, StaleEventOfAClosedSocketNeverReachesItsSuccessor) {
    StreamPair pair;
    SelectReadClose(pair.server);
    pair.client.Send("stale", 5);
    SOCKET old = pair.server.GetSocket();
    // Closed without handling messages first, so the read event for "stale" may or may not have
    // been posted by now.
    pair.server.Close();
    pair.server.Close();  // closing twice does nothing
    // The successor most likely gets the same descriptor number, never the same handle.
    X1Socket successor;
    successor.Create(SOCKET_DATAGRAM);
    SelectReadClose(successor);
    EXPECT_NE(successor.GetSocket(), old);
    m_Messages.Settle();
    EXPECT_TRUE(m_Messages.For(successor.GetSocket()).empty());
    // The number of messages is left open because it depends on timing. What counts is that
    // whatever arrived names the old handle, which the owner can recognise as no longer its own.
    for (const MSG& msg : m_Messages.All()) {
        EXPECT_EQ(msg.wParam, old);
    }
}

TEST_F(X1SocketEventsTest, SocketOfAnEndedOwnerIsClosedAtItsNextEvent) {
    CWinThread ended;
    ASSERT_TRUE(ended.CreateThread());
    ended.PostThreadMessage(WM_QUIT, 0, 0);
    ASSERT_TRUE(ended.WaitForExit(5000));

    test::Listener listener;
    X1Socket client;
    client.Create();
    client.Connect("127.0.0.1", listener.Port());
    X1Socket orphan;
    // The owner is set before the socket is attached and selected, so its events are aimed at a
    // thread that can no longer receive them.
    orphan.SetOwnerThread(ended.ThreadId());
    orphan.Attach(listener.Socket().Accept());
    SelectReadClose(orphan);
    client.Send("nobody listens", 14);
    // Gives the read event time to occur. Its owner cannot be reached, so the socket gets closed
    // instead of the message being posted.
    m_Messages.Settle();
    EXPECT_THROW(orphan.BytesAvailable(), X1SocketException);
    try {
        orphan.BytesAvailable();
    } catch (const X1SocketException& e) {
        EXPECT_EQ(e.GetCode(), WSAENOTSOCK);
    }
}

// A session-like thread that owns sockets and records the socket messages it gets.
class SocketOwnerThread final : public test::WorkThread {
  public:
    // The handlers are registered before the thread starts, so the first message already finds
    // them and the handler table isn't changed while the thread runs.
    SocketOwnerThread() {
        for (UINT message : {WM_SOCKET_READ, WM_SOCKET_CLOSE}) {
            OnThreadMessage(message, [this, message](WPARAM wParam, LPARAM) {
                std::lock_guard lock(m_Mutex);
                m_Messages.push_back({message, static_cast<SOCKET>(wParam)});
            });
        }
        // A fatal ASSERT returns from its function and cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_TRUE(CreateThread());
    }
    // The thread has to end here, while m_Mutex and m_Messages still exist. The base class
    // destructor runs after both are gone, and a late handler would then use them.
    ~SocketOwnerThread() override { End(); }
    std::vector<UINT> For(SOCKET s) {
        // Settle comes before the lock because the handlers take the same mutex; waiting for them
        // while holding it could block both threads.
        Settle();
        std::lock_guard lock(m_Mutex);
        std::vector<UINT> numbers;
        for (const auto& [message, socket] : m_Messages) {
            if (socket == s) {
                numbers.push_back(message);
            }
        }
        return numbers;
    }

  private:
    // Guards m_Messages, which the handlers fill on this thread while For reads it from the test's
    // thread.
    std::mutex m_Mutex;
    std::vector<std::pair<UINT, SOCKET>> m_Messages;
};

// The SOCKS-to-WWW hand-over: the connection's events follow it from the thread that gives it up to
// the one that attaches it, and the first hears nothing more of it.
TEST_F(X1SocketEventsTest, AConnectionHandedToAnotherThreadReportsThereAlone) {
    StreamPair pair;
    SocketOwnerThread first;
    SocketOwnerThread second;
    X1Socket firstOwn;
    X1Socket secondOwn;
    const SOCKET handle = pair.server.GetSocket();
    // Attaching INVALID_SOCKET makes the object let go of its handle without closing it, so the
    // connection stays open for the next owner.
    pair.server.Attach(INVALID_SOCKET);
    // The attach has to run on the new owner's thread, because a socket's events go to the thread
    // that attached it.
    first.RunThere([&] {
        firstOwn.Attach(handle);
        SelectReadClose(firstOwn);
    });
    pair.client.Send("one", 3);
    EXPECT_TRUE(test::WaitUntil([&] { return first.For(handle).size() == 1; }));
    first.RunThere([&] {
        // The selection is cancelled before the handle is given up, so that the first thread gets
        // no event for a connection it no longer holds.
        firstOwn.CancelAsyncSelect();
        firstOwn.Attach(INVALID_SOCKET);
    });
    second.RunThere([&] {
        secondOwn.Attach(handle);
        SelectReadClose(secondOwn);  // "one" is still unread: reported at once
    });
    EXPECT_TRUE(test::WaitUntil([&] { return second.For(handle).size() == 1; }));
    second.RunThere([&] {
        char buffer[8];
        EXPECT_EQ(secondOwn.Receive(buffer, sizeof buffer), 3);
    });
    pair.client.Close();
    // The second message is the close event. It could not come earlier, as "one" was unread until
    // the receive above.
    EXPECT_TRUE(test::WaitUntil([&] { return second.For(handle).size() == 2; }));
    EXPECT_EQ(second.For(handle), (std::vector<UINT>{WM_SOCKET_READ, WM_SOCKET_CLOSE}));
    EXPECT_EQ(first.For(handle), (std::vector<UINT>{WM_SOCKET_READ}));
    // This thread created the pair, yet the handed-over connection reports nothing to it.
    EXPECT_TRUE(m_Messages.Settle().empty());
    // Closed by its owner while that thread is still running.
    second.RunThere([&] { secondOwn.Close(); });
}

// A thread that attached a connection itself and ended without closing it: the connection's next
// event finds the owner gone and closes it, as for any owner.
TEST_F(X1SocketEventsTest, ConnectionOfAThreadThatEndedIsClosedAtItsNextEvent) {
    StreamPair pair;
    const SOCKET handle = pair.server.GetSocket();
    pair.server.Attach(INVALID_SOCKET);
    // Declared outside the block so that the socket object outlives its owner thread, which ends
    // where the block does.
    X1Socket orphan;
    {
        SocketOwnerThread owner;
        owner.RunThere([&] {
            orphan.Attach(handle);
            SelectReadClose(orphan);
        });
    }
    pair.client.Send("nobody listens", 14);
    SocketAddress local;
    // The closing happens on another thread, so the test polls. It asks through the bare handle,
    // which keeps `orphan` out of it until the handle is found dead.
    EXPECT_TRUE(test::WaitUntil([&] { return SocketGetLocalAddress(handle, &local) == SOCKET_ERROR; }));
    // The error belongs to the calling thread and is read straight after the failed call, before
    // another socket call can replace it.
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // `orphan` still holds the dead handle; this drops it so that its destructor has nothing left
    // to close.
    orphan.Attach(INVALID_SOCKET);
}

// Written in the callback and read by the test, which run on different threads. They are globals
// because the callback is a plain function and its one parameter carries the socket to fill.
std::atomic<DWORD> callbackThread{0};
std::atomic<int> callbackAccepts{0};

// `parameter` is the pointer given to SetCallback, here the socket that takes over the new
// connection, while `socket` is the listener. The count goes up after the attach, so a test that
// sees 1 finds the connection in place.
void AcceptCallback(void* parameter, X1Socket* socket, DWORD event) {
    callbackThread = GetCurrentThreadId();
    if (event == FD_ACCEPT) {
        X1Socket* accepted = static_cast<X1Socket*>(parameter);
        accepted->Attach(socket->Accept());
        ++callbackAccepts;
    }
}

TEST_F(X1SocketEventsTest, AcceptWaitingAnswersAnEmptyQueueWithoutAnExceptionAndThrowsOtherFailures) {
    test::Listener listener;
    listener.Socket().SetEventMask(FD_ACCEPT);
    listener.Socket().AsyncSelect();
    // An empty queue is an ordinary answer here, not a failure, so callers can accept in a loop
    // until they get INVALID_SOCKET.
    EXPECT_EQ(listener.Socket().AcceptWaiting(), INVALID_SOCKET);

    X1Socket client;
    client.Create();
    client.Connect("127.0.0.1", listener.Port());
    // Once the accept event is here, the connection is in the queue and the next AcceptWaiting
    // must find it.
    m_Messages.WaitFor(WM_SOCKET_ACCEPT, listener.Socket().GetSocket());
    X1Socket accepted;
    accepted.Attach(listener.Socket().AcceptWaiting());
    EXPECT_NE(accepted.GetSocket(), INVALID_SOCKET);
    EXPECT_EQ(listener.Socket().AcceptWaiting(), INVALID_SOCKET) << "the queue is empty again";

    listener.Socket().Close();
    try {
        listener.Socket().AcceptWaiting();
        // Reached only if nothing was thrown. ADD_FAILURE throws nothing by default, so the
        // handler below doesn't hide it.
        ADD_FAILURE() << "a closed socket accepted";
    } catch (const X1SocketException& e) {
        EXPECT_EQ(e.GetCode(), WSAENOTSOCK);
    }
}

TEST_F(X1SocketEventsTest, CallbackRunsInTheEngineThread) {
    // The counter is global, so a repeated run would otherwise start from the last result.
    callbackAccepts = 0;
    // Declared before the listener and so destroyed after it: the callback's target outlives the
    // socket that calls it.
    X1Socket accepted;
    X1Socket listener;
    // Installed before the socket listens and selects, so the first accept event already goes to
    // the callback.
    listener.SetCallback(AcceptCallback, &accepted);
    listener.Create();
    listener.Bind(0, "127.0.0.1");
    listener.Listen(5);
    listener.SetEventMask(FD_ACCEPT);
    listener.AsyncSelect();
    X1Socket client;
    client.Create();
    client.Connect("127.0.0.1", listener.GetLocalPort());
    m_Messages.Settle();
    EXPECT_EQ(callbackAccepts.load(), 1);
    EXPECT_EQ(callbackThread.load(), test::SocketEnvironment::EngineThreadId());
    // A socket with a callback posts no thread messages; its events take one route or the other.
    EXPECT_TRUE(m_Messages.All().empty());
    // The matching ports prove that the socket attached in the callback is the other end of this
    // client's connection.
    EXPECT_EQ(accepted.GetPeerPort(), client.GetLocalPort());
    listener.Close();  // from this thread, while the engine thread may be dispatching
}

// A receiver on 127.0.0.1 that reports reads, and a sender.
void OpenDatagramPair(X1Socket& receiver, X1Socket& sender) {
    receiver.Create(SOCKET_DATAGRAM);
    // Port 0 lets the system choose a free port. The sender is not bound at all; its first SendTo
    // gives it a port.
    receiver.Bind(0, "127.0.0.1");
    sender.Create(SOCKET_DATAGRAM);
    receiver.SetEventMask(FD_READ);
    receiver.AsyncSelect();
}

TEST_F(X1SocketEventsTest, EmptyDatagramIsConsumedAndTheNextOneGetsItsEvent) {
    X1Socket receiver, sender;
    OpenDatagramPair(receiver, sender);
    WORD port = receiver.GetLocalPort();
    sender.SendTo("", 0, port, "127.0.0.1");
    m_Messages.WaitFor(WM_SOCKET_READ, receiver.GetSocket());
    char buffer[64];
    std::string from;
    WORD fromPort = 0;
    // A result of 0 is also the answer when nothing waits, so it proves little by itself. The
    // second read event further on shows that the empty datagram was really taken and the
    // notification enabled again.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), from, fromPort), 0);
    EXPECT_EQ(sender.SendTo("datagram", 8, port, "127.0.0.1"), 8);
    m_Messages.Settle();
    EXPECT_EQ(m_Messages.For(receiver.GetSocket()), (std::vector<UINT>{WM_SOCKET_READ, WM_SOCKET_READ}));
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), from, fromPort), 8);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, sender.GetLocalPort());
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), from, fromPort), 0);  // nothing waiting
}

TEST_F(X1SocketEventsTest, DatagramLargerThanTheBufferGivesItsFirstPart) {
    X1Socket receiver, sender;
    OpenDatagramPair(receiver, sender);
    const WORD port = receiver.GetLocalPort();
    std::string large(9000, 'x');
    large.replace(0, 5, "first");
    // The marker fills bytes 8187 to 8191, exactly the end of an 8192-byte buffer, so a cut even
    // one byte too early shows in the comparison.
    large.replace(8187, 5, "stops");
    ASSERT_EQ(sender.SendTo(large.data(), static_cast<int>(large.size()), port, "127.0.0.1"), 9000);
    ASSERT_EQ(sender.SendTo("next", 4, port, "127.0.0.1"), 4);
    m_Messages.WaitFor(WM_SOCKET_READ, receiver.GetSocket());
    std::string buffer(8192, '\0');
    std::string from;
    WORD fromPort = 0;
    ASSERT_EQ(receiver.ReceiveFrom(buffer.data(), 8192, from, fromPort), 8192);
    EXPECT_EQ(buffer, large.substr(0, 8192));
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, sender.GetLocalPort());
    // Only delivered bytes are counted: 8192, not the 9000 that were sent.
    EXPECT_EQ(receiver.GetBytesReceived(), 8192u);
    // The rest of the large one is gone; the next datagram reads whole.
    EXPECT_EQ(receiver.ReceiveFrom(buffer.data(), 8192, from, fromPort), 4);
    EXPECT_EQ(buffer.substr(0, 4), "next");
}

}  // namespace
}  // namespace kelvane
