// Datagram services through real datagrams on 127.0.0.1: socat clients, a python echo server behind
// the test relay, one session per sender, the cut of a large datagram, empty datagrams, refusals,
// the idle end, the start-up wait and the engine's stop with live relays.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "engine/kelvane_engine.h"
#include "tests/support/engine_environment.h"
#include "tests/support/relay_service.h"
#include "tests/support/temp_registry.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// The echo server: its port, then "senderport length" for each datagram it echoed.
class UdpEchoPeer {
  public:
    UdpEchoPeer() : m_Process({"/usr/bin/env", "python3", KELVANE_UDP_ECHO_PEER}) {
        // The leading 0 keeps std::stoi from throwing when no line comes: an empty answer reads as
        // port 0, which SetUp reports as a failed start, while 05353 still reads as 5353.
        m_Port = static_cast<WORD>(std::stoi("0" + m_Process.ReadLine(10000)));
    }
    WORD Port() const { return m_Port; }
    // "senderport length" of the next datagram; "" when none comes in `timeoutMs`.
    std::string Next(int timeoutMs = 5000) { return m_Process.ReadLine(timeoutMs); }

  private:
    ChildProcess m_Process;
    WORD m_Port = 0;
};

// A free UDP port on 127.0.0.1 (the system's choice, released again).
WORD FreeUdpPort() {
    // Binding to port 0 lets the system choose, and getsockname tells which port it was. The port
    // is not reserved after the close; it is just unlikely to be taken before the test uses it.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

class DatagramRelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(m_Echo.Port(), 0) << "the echo server did not start";
        ASSERT_FALSE(FindProgram({"/usr/bin/socat"}).empty()) << "socat is missing (scripts/setup.sh)";
        m_Service.m_Destination = m_Echo.Port();
        // Idle ends are off here, so a slow run cannot lose its sessions; the idle tests turn them
        // on in ConfigureService, which runs before the service starts.
        m_Service.m_TimeOutSessions = 0;
        ConfigureService();
        StartService();
    }
    // Settings of a test's own, made before the service thread reads them.
    virtual void ConfigureService() {}
    void StartService() {
        m_Service.StartUp();
        // StartUp may return before the service is ready, so the state is waited for.
        ASSERT_TRUE(WaitUntil([&] { return m_Service.GetState() == CService::kStarted; }));
        // The service is built with port 0 and knows its real port only once it has started.
        m_Port = static_cast<WORD>(m_Service.m_PortNumber);
    }
    void TearDown() override {
        // The sessions end before their service, in the order the engine's stop needs. The wait
        // then makes sure that no session is left over for the next test.
        theEngine.DeleteMachines();
        m_Service.ShutDown();
        EXPECT_TRUE(WaitUntil([] { return CRelaySession::liveCount == 0 && MachineCount() == 0; }));
    }
    // What socat prints back for one datagram of `text` sent from `sourcePort`.
    std::string Socat(const std::string& text, WORD sourcePort) {
        const std::string input = m_Folder.File("input");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before socat opens it.
        std::ofstream(input, std::ios::binary) << text;
        // The block size of 65536 sends the text as one datagram, and -t 1 keeps socat waiting a
        // second for the answer after its input has ended. The fixed source port lets separate
        // socat runs count as the same sender.
        const std::string command =
            "/usr/bin/socat -b 65536 -t 1 - UDP4:127.0.0.1:" + std::to_string(m_Port) +
            ",sourceport=" + std::to_string(sourcePort) + " < " + input;
        ChildProcess client({"/bin/sh", "-c", command});
        return client.ReadLine(5000);
    }
    std::string Echoed(WORD sourcePort, std::size_t length) {
        return std::to_string(sourcePort) + " " + std::to_string(length);
    }

    TempFolder m_Folder;
    UdpEchoPeer m_Echo;
    CRelayService m_Service{0};
    WORD m_Port = 0;
};

TEST_F(DatagramRelayTest, OneSessionPerSenderAddressAndPort) {
    const WORD first = FreeUdpPort();
    const WORD second = FreeUdpPort();
    EXPECT_EQ(Socat("one\n", first), "one");
    const std::string relayPort = m_Echo.Next();
    EXPECT_EQ(Socat("two\n", first), "two");
    // The echo server's line holds the relay's port and the length. Both texts are 4 bytes long,
    // so equal lines mean equal ports.
    EXPECT_EQ(m_Echo.Next(), relayPort) << "the same session's socket sent both";
    EXPECT_EQ(m_Service.GetPeerCount(), 1u);
    EXPECT_EQ(Socat("three\n", second), "three");
    const std::string otherPort = m_Echo.Next();
    EXPECT_NE(otherPort, relayPort);
    EXPECT_EQ(otherPort.substr(otherPort.find(' ')), " 6");
    EXPECT_EQ(m_Service.GetPeerCount(), 2u);
    EXPECT_EQ(m_Service.GetSessionCount(), 2u);
    EXPECT_NE(m_Service.FindPeer("127.0.0.1", first), nullptr);
    EXPECT_NE(m_Service.FindPeer("127.0.0.1", second), nullptr);
}

TEST_F(DatagramRelayTest, ADatagramLargerThanTheBufferArrivesCut) {
    // 9000 characters and a line end make 9001 bytes. The relay passes on the first 8192, so the
    // line end is lost and no full line comes back.
    std::string large(9000, 'y');
    large += "\n";
    const WORD source = FreeUdpPort();
    const std::string answer = Socat(large, source);
    const std::string relayed = m_Echo.Next();
    EXPECT_EQ(relayed.substr(relayed.find(' ') + 1), "8192");
    EXPECT_EQ(answer, "") << "the cut datagram has no line end";
}

TEST_F(DatagramRelayTest, AnEmptyDatagramMakesNoSession) {
    X1Socket client;
    client.Create(SOCKET_DATAGRAM);
    client.Bind(0, "127.0.0.1");
    ASSERT_EQ(client.SendTo("", 0, m_Port, "127.0.0.1"), 0);
    // Nothing observable follows an empty datagram, so the service just gets time to handle it
    // before the counts are checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_Service.GetPeerCount(), 0u);
    EXPECT_EQ(m_Service.GetSessionCount(), 0u);
    EXPECT_EQ(m_Echo.Next(300), "");
    // The same socket now sends five bytes, which shows that the empty datagram did not stop the
    // service from reading.
    ASSERT_EQ(client.SendTo("after", 5, m_Port, "127.0.0.1"), 5);
    const std::string relayed = m_Echo.Next();
    EXPECT_EQ(relayed.substr(relayed.find(' ') + 1), "5");
    EXPECT_EQ(m_Service.GetPeerCount(), 1u);
}

TEST_F(DatagramRelayTest, ARefusedSenderIsJudgedAgain) {
    const WORD source = FreeUdpPort();
    EXPECT_EQ(Socat("refuse me\n", source), "");
    EXPECT_EQ(m_Echo.Next(300), "") << "nothing relayed";
    // The refused session takes a moment to go. Once it has, no peer entry may remain, or the next
    // datagram from this port would not be judged afresh.
    EXPECT_TRUE(WaitUntil([&] { return m_Service.GetSessionCount() == 0; }));
    EXPECT_EQ(m_Service.GetPeerCount(), 0u);
    EXPECT_EQ(Socat("now\n", source), "now");
    EXPECT_NE(m_Echo.Next(), "");
    EXPECT_EQ(m_Service.GetPeerCount(), 1u);
}

class DatagramRelayIdleTest : public DatagramRelayTest {
  protected:
    void ConfigureService() override {
        m_Service.m_TimeOutSessions = 1;
        // Two seconds, which the pause of 2.5 seconds in the test exceeds.
        m_Service.m_SessionTimeout = 2;
    }
};

TEST_F(DatagramRelayIdleTest, AnIdleEndRemovesThePeer) {
    const WORD source = FreeUdpPort();
    EXPECT_EQ(Socat("idle\n", source), "idle");
    const std::string firstRelay = m_Echo.Next();
    ASSERT_EQ(m_Service.GetPeerCount(), 1u);
    std::this_thread::sleep_for(2500ms);
    // The idle check is run by hand, on the engine's thread, instead of waiting for its timer.
    OnEngineThread([] { theEngine.TickMachines(); });
    EXPECT_TRUE(WaitUntil([&] { return m_Service.GetPeerCount() == 0 && m_Service.GetSessionCount() == 0; }));
    EXPECT_EQ(CRelaySession::liveCount, 0);
    EXPECT_EQ(Socat("back\n", source), "back");
    // Both texts are 5 bytes long, so the lines can differ only in the port.
    EXPECT_NE(m_Echo.Next(), firstRelay) << "a new session with a socket of its own";
}

TEST_F(DatagramRelayTest, AnOrphanedServerSocketIsClosed) {
    // A datagram on a socket that no session owns closes it; a stale handle closes nothing.
    X1Socket stray;
    // The socket's events go to the service's thread, which finds no session for the handle.
    stray.SetOwnerThread(m_Service.ThreadId());
    stray.Create(SOCKET_DATAGRAM);
    stray.Bind(0, "127.0.0.1");
    stray.SetEventMask(FD_READ);
    stray.AsyncSelect();
    // Read now, since a closed socket no longer has an address to ask for.
    const WORD strayPort = stray.GetLocalPort();
    X1Socket client;
    client.Create(SOCKET_DATAGRAM);
    client.SendTo("x", 1, strayPort, "127.0.0.1");
    SocketAddress local;
    // Asking for the local address fails once the handle is closed, which is how the test notices
    // it.
    EXPECT_TRUE(WaitUntil([&] { return SocketGetLocalAddress(stray.GetSocket(), &local) == SOCKET_ERROR; }));
    m_Service.PostThreadMessage(WM_SOCKET_READ, stray.GetSocket(), 0);
    EXPECT_EQ(Socat("still\n", FreeUdpPort()), "still");
}

TEST_F(DatagramRelayTest, ShutDownReturnsOnceTheThreadHasEnded) {
    EXPECT_EQ(Socat("live\n", FreeUdpPort()), "live");
    m_Service.ShutDown();
    // Posting fails because the thread is gone by the time ShutDown returns. TearDown calls
    // ShutDown once more, so a second call must do no harm.
    EXPECT_FALSE(m_Service.PostThreadMessage(WM_USER, 0, 0));
    EXPECT_TRUE(WaitUntil([] { return CRelaySession::liveCount == 0; }));
}

TEST_F(DatagramRelayTest, TheStopEndsLiveRelaysBeforeTheServiceGoes) {
    // Senders keep sending while the engine's stop order runs: the sessions end, then the service.
    std::atomic<bool> sending{true};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            X1Socket client;
            client.Create(SOCKET_DATAGRAM);
            // Each sender gets a port of its own, so four threads make four peers.
            client.Bind(0, "127.0.0.1");
            while (sending) {
                client.SendTo("flood", 5, m_Port, "127.0.0.1");
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return m_Service.GetPeerCount() == 4; }));
    // The senders are still running here, so datagrams keep arriving between the end of the
    // sessions and the end of the service. They are told to stop only after both calls.
    theEngine.DeleteMachines();
    m_Service.ShutDown();
    sending = false;
    for (auto& sender : senders) {
        sender.join();
    }
    // No waiting here: once ShutDown has returned, the counts must already be zero.
    EXPECT_EQ(CRelaySession::liveCount, 0);
    EXPECT_EQ(m_Service.GetSessionCount(), 0u);
    EXPECT_EQ(m_Service.GetPeerCount(), 0u);
}

class SlowStartService : public CRelayService {
  public:
    SlowStartService() : CRelayService(0) {}
    // The thread calls an override of this class, so it has to end before this part of the object
    // is destroyed.
    ~SlowStartService() override { ShutDown(); }
    void OnThreadStart() override { std::this_thread::sleep_for(3s); }
};

TEST(DatagramServiceStartTest, StartUpWaitsAtMostTwoSeconds) {
    SlowStartService service;
    const auto start = std::chrono::steady_clock::now();
    service.StartUp();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread needs 3 seconds to start. A wait between 1.9 and 2.9 seconds shows that StartUp
    // gave up after about two instead of waiting for the thread.
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 2900ms);
    EXPECT_TRUE(WaitUntil([&] { return service.GetState() == CService::kStarted; })) << "it still starts";
    service.ShutDown();
}

}  // namespace
}  // namespace kelvane::test
