// X1Socket's transfers, addresses, failures and texts over real sockets on 127.0.0.1.

#include "foundation/x1_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "foundation/config_store.h"
#include "foundation/socket_name_services.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_errors.h"
#include "tests/support/socket_environment.h"

namespace kelvane {
namespace {

using test::StreamPair;

// Runs the operation and returns the code of the X1SocketException it throws, or -1 if it throws
// nothing. Exceptions of other types pass through and fail the test.
int CodeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const X1SocketException& e) {
        return e.GetCode();
    }
    return -1;
}

// Sends `pieces` from another thread, `gapMs` apart, then optionally closes.
class PacedSender {
  public:
    // The pieces are moved into the thread, but the socket is held by reference and must outlive
    // this object. The tests declare the sender after the pair, so it is destroyed, and its thread
    // joined, first.
    PacedSender(X1Socket& socket, std::vector<std::string> pieces, int gapMs, bool closeAfter = false)
        : m_Thread([&socket, pieces = std::move(pieces), gapMs, closeAfter] {
              for (const std::string& piece : pieces) {
                  // The pause comes before each piece, the first one included: two pieces with a
                  // gap of 300 leave at about 300 and 600 ms.
                  std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                  socket.Send(piece.data(), static_cast<int>(piece.size()));
              }
              if (closeAfter) {
                  // Only the sending half is shut down, so the peer sees the end of the data while
                  // the object keeps its socket.
                  socket.ShutDown(SOCKET_SHUT_SEND);
              }
          }) {}
    ~PacedSender() { m_Thread.join(); }

  private:
    std::thread m_Thread;
};

TEST(X1SocketReadLineTest, LineInTwoSegmentsIsReturnedWhole) {
    StreamPair pair;
    std::string first(17, 'a');
    std::string second = std::string(21, 'b') + "\r\n";
    PacedSender sender(pair.client, {first, second}, 50);
    std::string line;
    // 17 + 21 characters and the two bytes of the line end make 40; the line end counts and stays
    // in the text. The time-out is far longer than the two 50 ms gaps.
    EXPECT_EQ(pair.server.ReadLine(line, 5000), 40);
    EXPECT_EQ(line, first + second);
}

TEST(X1SocketReadLineTest, TwoLinesInOneSegmentAreReadOneByOne) {
    StreamPair pair;
    pair.client.SendFormatted("%s\r\n%s\r\n", "USER joe", "PASS x");
    std::string line;
    // Both lines lie in the socket at once, so ReadLine must take no more than the first: 8
    // characters plus the line end.
    EXPECT_EQ(pair.server.ReadLine(line, 1000), 10);
    EXPECT_EQ(line, "USER joe\r\n");
    EXPECT_EQ(pair.server.BytesAvailable(), 8u);  // the second stays in the socket
    EXPECT_EQ(pair.server.ReadLine(line, 1000), 8);
    EXPECT_EQ(line, "PASS x\r\n");
}

TEST(X1SocketReadLineTest, NoDataAnswersZeroAfterTheTimeOut) {
    StreamPair pair;
    // Starts with old text to show that a time-out clears the line instead of leaving the last one
    // in it.
    std::string line = "old";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.server.ReadLine(line, 200), 0);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(line.empty());
    // 10 ms below the time-out of 200, as slack for timers that fire slightly early; the upper
    // bound leaves room for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(X1SocketReadLineTest, LineWithoutEndIsCappedAndTheRestStays) {
    StreamPair pair;
    std::string endless(X1Socket::kMaxLineLength + 100, 'x');
    pair.client.Send(endless.data(), static_cast<int>(endless.size()));
    std::string line;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.server.ReadLine(line, 30000), static_cast<int>(X1Socket::kMaxLineLength));
    // Reaching the cap ends the call at once. Without that it would wait the full 30 seconds for a
    // line end that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(pair.server.BytesAvailable(), 100u);
}

TEST(X1SocketReceiveExactTest, PeerThatSendsPartAndClosesGivesThatPart) {
    StreamPair pair;
    std::string part(600, 'p');
    PacedSender sender(pair.client, {part}, 20, true);
    char buffer[1000];
    auto started = std::chrono::steady_clock::now();
    // The end of the data finishes the wait early: the 600 bytes are returned, not an error, and
    // well before the 5 seconds are over. The caller has to compare the count with what it asked
    // for.
    EXPECT_EQ(pair.server.ReceiveExact(buffer, 1000, 5000), 600);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(pair.server.AreNotificationsOn());  // left on, as callers expect
}

TEST(X1SocketReceiveExactTest, SmallLateTailIsStillAwaited) {
    StreamPair pair;
    // 540 bytes: a first piece of 512, then a 28-byte tail that comes 300 ms later.
    PacedSender sender(pair.client, {std::string(512, 'h'), std::string(28, 't')}, 300);
    char buffer[540];
    EXPECT_EQ(pair.server.ReceiveExact(buffer, 540, 5000), 540);
    // Index 539 is the last byte, so the late piece arrived in its proper place.
    EXPECT_EQ(buffer[539], 't');
    // Asking for no bytes answers 0 without waiting.
    EXPECT_EQ(pair.server.ReceiveExact(buffer, 0, 5000), 0);
}

TEST(X1SocketTransferTest, SendFileSendsTheWholeFileFromItsStart) {
    StreamPair pair;
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    std::istringstream file(content);
    // Moves the read position away from the start; SendFile has to go back to 0, or the first 1234
    // bytes would be missing.
    file.seekg(1234);
    std::string received;
    // Reading runs on its own thread because a send can block once the socket buffers are full.
    // `received` is compared only after the join, so it needs no lock.
    std::thread reader([&] {
        char buffer[4096];
        while (received.size() < content.size()) {
            // Never asks for more than is still to come: 200000 bytes are 48 full buffers and a
            // last read of 3392. A full-sized last read would wait out its 5 seconds.
            int wanted =
                static_cast<int>(std::min<std::size_t>(sizeof(buffer), content.size() - received.size()));
            int count = pair.server.ReceiveExact(buffer, wanted, 5000);
            // Nothing within the time-out: leaving the loop turns lost data into a failed
            // comparison instead of a test that hangs.
            if (count == 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
    });
    pair.client.SendFile(file);
    reader.join();
    EXPECT_EQ(received, content);
    EXPECT_EQ(pair.client.GetBytesSent(), content.size());
}

TEST(X1SocketTransferTest, SendWithNotificationsOnWaitsForRoomAndKeepsTheSelection) {
    StreamPair pair;
    pair.client.SetEventMask(FD_READ | FD_CLOSE);
    pair.client.AsyncSelect();
    // Far more than the socket buffers hold, so that the send has to wait for the slow reader.
    std::string content(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The pattern repeats every 251 bytes, which doesn't divide the buffer size, so a lost,
        // doubled or swapped block changes the content.
        content[i] = static_cast<char>(i * 7 % 251);
    }
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < content.size()) {
            // 8 MiB is exactly 128 of these buffers, so the last read needs no shorter length.
            int count = pair.server.ReceiveExact(buffer, sizeof buffer, 5000);
            if (count == 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(count));
            // Slows the reader so that the sender keeps running into full buffers.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Send returns once the whole content has been taken, never a part of it, even though it had
    // to wait in between.
    EXPECT_EQ(pair.client.Send(content.data(), static_cast<int>(content.size())),
              static_cast<int>(content.size()));
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure doesn't print two strings of 8 MiB.
    EXPECT_TRUE(received == content);
    EXPECT_TRUE(pair.client.AreNotificationsOn());
    // The selection still reports data for the sender.
    test::SocketMessages messages;
    pair.server.Send("x", 1);
    // Events are tried out as well as the flag: waiting for room must not have cost the socket its
    // FD_READ selection.
    messages.WaitFor(WM_SOCKET_READ, pair.client.GetSocket());
    char byte = 0;
    EXPECT_EQ(pair.client.Receive(&byte, 1), 1);
}

// A socket that selects FD_OOB hears of an urgent byte, reads it apart, then the data behind it.
TEST(X1SocketTransferTest, UrgentByteIsReadApartThenTheDataBehindIt) {
    StreamPair pair;
    pair.server.SetEventMask(FD_READ | FD_OOB | FD_CLOSE);
    pair.server.AsyncSelect();
    test::SocketMessages messages;
    char buffer[16] = {};
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, SOCKET_MSG_OOB), 0) << "no urgent byte yet";
    pair.client.Send("a", 1);
    // Only this byte is urgent; `a` and `c` travel in the normal stream on either side of it.
    pair.client.Send("b", 1, SOCKET_MSG_OOB);
    pair.client.Send("c", 1);
    messages.WaitFor(WM_SOCKET_OOB, pair.server.GetSocket());
    // The buffer has room for 16 bytes, but the read stops where the urgent byte was sent, so `c`
    // isn't delivered together with `a`.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, SOCKET_MSG_OOB), 1);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'c');
}

// Bytes an earlier owner had read come first, in every read, before and together with the socket's
// own; a read that reaches the socket's own bytes re-enables the read event as any read does.
TEST(X1SocketTransferTest, UnreadBytesComeFirstAndTheSocketsOwnFollow) {
    StreamPair pair;
    pair.server.Unread("cd");
    // Each Unread goes in front of what is already there: "cd" and then "ab" read as "abcd".
    // Several pieces must therefore be put back last one first.
    pair.server.Unread("ab");
    char buffer[16] = {};
    EXPECT_EQ(pair.server.BytesAvailable(), 4u);
    // Peek takes nothing, so the receive that follows still starts at `a`.
    EXPECT_EQ(pair.server.Peek(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(pair.server.Receive(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'a');

    pair.server.SetEventMask(FD_READ | FD_CLOSE);
    pair.server.AsyncSelect();
    test::SocketMessages messages;
    pair.client.Send("ef", 2);
    messages.WaitFor(WM_SOCKET_READ, pair.server.GetSocket());
    // Three unread bytes, "bcd", plus the two waiting in the socket.
    EXPECT_EQ(pair.server.BytesAvailable(), 5u);
    EXPECT_EQ(pair.server.Receive(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "bcde") << "the rest of the unread bytes, then the socket's";
    EXPECT_EQ(pair.server.UnreadCount(), 0u);
    // Forgets the read event already seen, so the next WaitFor cannot be satisfied by it.
    messages.Clear();
    pair.client.Send("g", 1);
    messages.WaitFor(WM_SOCKET_READ, pair.server.GetSocket());
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "fg");
    // The three receives gave 1 + 4 + 2 bytes; the three peeked ones aren't counted.
    EXPECT_EQ(pair.server.GetBytesReceived(), 7u) << "unread bytes count as received by their new owner";

    pair.server.Unread("left");
    pair.server.Close();
    EXPECT_EQ(pair.server.UnreadCount(), 0u) << "a close forgets them";
}

// Closing after a reply while the peer still sends: the peer gets the whole reply and an orderly end,
// not a reset.
TEST(X1SocketTransferTest, CloseAfterReplyLetsThePeerReadTheReply) {
    StreamPair pair;
    // More than the server ever reads itself, so a plain close would find input waiting and reset
    // the connection. It stays below the 1 MiB passed to CloseAfterReply.
    const std::string unread(256 * 1024, 'u');
    std::thread sender([&] {
        try {
            // The server may be gone before everything is sent. The exception is caught here
            // because one that leaves a thread function ends the process.
            pair.client.Send(unread.data(), static_cast<int>(unread.size()));
        } catch (const X1SocketException&) {
        }
    });
    pair.server.Send("reply", 5);
    pair.server.CloseAfterReply(2000, 1024 * 1024);
    sender.join();
    char buffer[16] = {};
    // The reply is read only after the server has closed. A reset could have thrown it away before
    // the client got to it.
    EXPECT_EQ(pair.client.ReceiveExact(buffer, 5, 5000), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");
    EXPECT_EQ(pair.server.GetSocket(), INVALID_SOCKET);
}

TEST(X1SocketTransferTest, AddressesAndPortsOfBothEnds) {
    StreamPair pair;
    EXPECT_EQ(pair.client.GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(pair.client.GetPeerPort(), pair.listener.Port());
    // Each end is checked against the other, since the client's port is chosen by the system and
    // can't be known beforehand.
    EXPECT_EQ(pair.server.GetPeerPort(), pair.client.GetLocalPort());
    EXPECT_EQ(pair.server.GetLocalAddress(), "127.0.0.1");
    EXPECT_TRUE(pair.server.IsConnected());
    pair.server.Close();
    EXPECT_FALSE(pair.server.IsConnected());
    EXPECT_EQ(pair.server.GetSocket(), INVALID_SOCKET);
    char buffer[4];
    EXPECT_EQ(pair.server.Receive(buffer, sizeof(buffer)), 0);  // a closed socket answers 0
}

TEST(X1SocketFailureTest, FailuresThrowTheirSocketErrorNumbers) {
    test::Listener listener;
    X1Socket taken;
    taken.Create();
    EXPECT_EQ(CodeOf([&] { taken.Bind(listener.Port(), "127.0.0.1"); }), WSAEADDRINUSE);
    // The failed bind above left the socket unbound, so the same one can be tried again. Bind
    // takes dotted addresses and looks up no names.
    EXPECT_EQ(CodeOf([&] { taken.Bind(0, "not.an.address"); }), WSAEINVAL);
    X1Socket refused;
    refused.Create();
    WORD port;
    {
        // Supplies a port number that has no listener once the block ends.
        test::Listener gone;
        port = gone.Port();
    }
    EXPECT_EQ(CodeOf([&] { refused.Connect("127.0.0.1", port); }), WSAECONNREFUSED);
    // Never created, so it holds no handle and fails in the same way as a closed socket.
    X1Socket closed;
    EXPECT_EQ(CodeOf([&] { closed.BytesAvailable(); }), WSAENOTSOCK);
}

TEST(X1SocketFailureTest, ResetPeerDuringSendThrowsAndTheProcessLivesOn) {
    StreamPair pair;
    pair.server.Send("unread", 6);
    pair.client.Close();  // unread data: the connection is reset
    std::string block(65536, 'x');
    int code = CodeOf([&] {
        // The first sends may still be accepted into the buffers before the reset is noticed, so
        // up to 20 blocks are tried. Writing to a broken connection can raise SIGPIPE, which by
        // default ends a process; getting past the loop shows that it doesn't here.
        for (int i = 0; i < 20; ++i) {
            pair.server.Send(block.data(), static_cast<int>(block.size()));
        }
    });
    EXPECT_EQ(code, WSAECONNRESET);
}

TEST(X1SocketFailureTest, ConnectGivesUpAtTheTimeOut) {
    // The setting is process-wide. It is shortened to keep the test quick and set to 21000 at the
    // end for the tests that follow.
    SetSocketConnectTimeout(300);
    // A listener whose accept queue is full drops further connection requests.
    test::Listener full(0);
    // These connections are never accepted; they are there to fill the listener's queue.
    X1Socket queued[3];
    for (X1Socket& q : queued) {
        q.Create();
        // An empty mask means that these sockets post no events, and ConnectAsync doesn't wait for
        // its outcome, so the loop never blocks on a connection that can't finish.
        q.SetEventMask(0);
        q.AsyncSelect();
        q.ConnectAsync("127.0.0.1", full.Port());
    }
    X1Socket late;
    late.Create();
    try {
        late.Connect("127.0.0.1", full.Port());
        ADD_FAILURE() << "connected to a full listener";
    } catch (const X1SocketException& e) {
        EXPECT_EQ(e.GetCode(), WSAETIMEDOUT);
        EXPECT_STREQ(e.what(), "Connection to Remote Host timed out");
    }
    SetSocketConnectTimeout(21000);
}

class RecordingResolver final : public SocketHostResolver {
  public:
    DWORD ResolveHostOrThrow(const std::string& host) override {
        asked = host;
        return 0x7F000001;
    }
    std::string asked;
};

TEST(X1SocketFailureTest, ConnectResolvesNamesThroughTheEngine) {
    test::Listener listener;
    RecordingResolver resolver;
    // The engine keeps a bare pointer to this local object, so it is taken out again before the
    // object goes out of scope.
    SetSocketHostResolver(&resolver);
    X1Socket client;
    client.Create();
    // The name means nothing outside this test; the connection can only succeed through the
    // address the resolver returns.
    client.Connect("gateway.lan", listener.Port());
    SetSocketHostResolver(nullptr);
    EXPECT_EQ(resolver.asked, "gateway.lan");
    EXPECT_EQ(client.GetPeerPort(), listener.Port());
    // The default resolver knows dotted addresses and the names of the hosts file.
    EXPECT_EQ(CurrentSocketHostResolver().ResolveHostOrThrow("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(CurrentSocketHostResolver().ResolveHostOrThrow("localhost"), 0x7F000001u);
}

// A given text wins over the configured one, which wins over the built-in table. A code that none
// of them knows becomes "Socket Error" and its number.
TEST(X1SocketExceptionTest, TextsComeFromTheGivenTextTheRegistryOrTheTable) {
    struct Case {
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {0, "You should never get this error"},
        {10053, "Timed Out"},
        {10054, "Connection Reset by Remote Host"},
        {10061, "Connection refused by Remote Host"},
        {10065, "Host unreachable"},
        {11001, "Socket Error 11001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X1SocketException(c.code).GetText(), c.expected) << c.code;
    }
    EXPECT_EQ(X1SocketException(10053, "given").GetText(), "given");

    ASSERT_TRUE(ConfigSetString("ErrorStrings\\SocketErrors", "10053", "Zeit abgelaufen"));
    ASSERT_TRUE(ConfigSetString("ErrorStrings\\SocketErrors", "10054", ""));
    EXPECT_EQ(X1SocketException(10053).GetText(), "Zeit abgelaufen");
    EXPECT_EQ(X1SocketException(10054).GetText(), "Connection Reset by Remote Host");  // empty: ignored
    // The store is shared by the whole process. Removing the key brings the built-in text back,
    // which the next line checks.
    ConfigDeleteKey("ErrorStrings\\SocketErrors");
    EXPECT_EQ(X1SocketException(10053).GetText(), "Timed Out");
}

TEST(X1SocketExceptionTest, HostnameLookupTextIsFilledWithTheHostAndNeverUsedAsAFormat) {
    EXPECT_EQ(HostnameLookupFailedText("nowhere"), "Host name lookup for 'nowhere' failed");
    ASSERT_TRUE(ConfigSetString("ErrorStrings\\SocketErrors", "HostnameLookupFailed", "%s? %s %n %d"));
    // Only the first %s is replaced by the host. The rest stays as plain characters, so a
    // configured text with further format marks cannot make the program read arguments that don't
    // exist.
    EXPECT_EQ(HostnameLookupFailedText("nowhere"), "nowhere? %s %n %d");
    ConfigDeleteKey("ErrorStrings\\SocketErrors");
}

class RecordingCache final : public SocketNameCache {
  public:
    bool LookupName(DWORD address, std::string& name) override {
        std::lock_guard lock(mutex);
        // The cache holds a single entry. Another address, or an entry that hasn't been filled
        // yet, is a miss and leaves `name` untouched.
        if (address != stored.second || stored.first.empty()) {
            return false;
        }
        name = stored.first;
        return true;
    }
    // Forward entries are of no interest here and are dropped.
    void Add(const std::string&, DWORD) override {}
    void AddReverseName(const std::string& name, DWORD address) override {
        std::lock_guard lock(mutex);
        stored = {name, address};
    }
    // Guards `stored`, which the background lookup fills while the test's thread may be asking for
    // it.
    std::mutex mutex;
    std::pair<std::string, DWORD> stored;
};

TEST(X1SocketLookupTest, ReverseLookupFinishesInTheBackgroundAndTellsTheThread) {
    RecordingCache cache;
    SetSocketNameCache(&cache);
    StreamPair pair;
    std::string name;
    // The cache is still empty, so the call starts the lookup and returns false at once instead of
    // waiting for it.
    EXPECT_FALSE(pair.server.ReverseLookup(0x7F000001, name));
    test::SocketMessages messages;
    messages.WaitFor(WM_SOCKET_LOOKUP_DONE, pair.server.GetSocket());
    // The same call now succeeds because the background lookup stored its answer in the cache
    // before the message was posted. The name itself depends on the machine, so the test only
    // requires that there is one.
    EXPECT_TRUE(pair.server.ReverseLookup(0x7F000001, name));
    EXPECT_FALSE(name.empty());
    // The cache is a local object, so the engine's pointer to it is cleared before it is
    // destroyed.
    SetSocketNameCache(nullptr);
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

TEST(X1SocketBroadcastTest, SendToZeroAddressSendsTheLimitedBroadcast) {
    // Creating a network namespace needs rights that not every machine grants, so a harmless
    // command is tried first and the test is skipped if that fails.
    if (std::system("unshare -n true 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
    // A namespace of our own: its loopback carries the limited broadcast, nothing leaves the machine.
    std::string command = std::string(
                              "unshare -n sh -c 'ip link set lo up && ip route add 255.255.255.255 dev lo && "
                              "exec ") +
                          KELVANE_BROADCAST_CHILD + "'";
    // The setup steps are chained with && and the child replaces the shell through exec, so 0
    // means that each step worked and the child itself reported success.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace kelvane
