// The connect sequence of a two-ended session on its own thread: a small relay service whose client
// names the server's port on its first line; the session resolves, checks access, passes the gate,
// connects by the service's connect method (copied on accept), relays and announces its request.

#include <gtest/gtest.h>

#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "engine/tcp_service.h"
#include "engine/two_end_tcp_session.h"
#include "foundation/config_store.h"
#include "foundation/x1_socket_exception.h"
#include "policy/recipient.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {
namespace {

// Counts the CRelaySession objects alive. It is atomic because sessions are built and destroyed on
// other threads than the test's, and TearDown waits for it to return to zero.
std::atomic<int> liveRelays{0};

class CRelaySession : public CTwoEndTCPSession {
  public:
    explicit CRelaySession(SOCKET accepted) : CTwoEndTCPSession(accepted) {
        m_Kind = kSessionKindMapping;
        ++liveRelays;
    }
    ~CRelaySession() override { --liveRelays; }

    // The socket handle in wParam and the state of the server socket choose the step: client data
    // before a connection exists is the port line, later data is passed to the opposite side. A
    // socket exception on any of these paths is logged and ends the session as refused.
    void OnRead(WPARAM wParam, LPARAM) override {
        try {
            if (wParam == m_ClientSocket.GetSocket() && !m_ServerSocket.IsConnected()) {
                StartRelay();
            } else if (wParam == m_ClientSocket.GetSocket()) {
                Pass(m_ClientSocket, m_ServerSocket);
            } else if (wParam == m_ServerSocket.GetSocket()) {
                Pass(m_ServerSocket, m_ClientSocket);
            }
        } catch (const X1SocketException& failure) {
            LogService(kServiceLogError, "relay failed: %s", failure.GetText().c_str());
            Terminate(kEndRefused);
        }
    }
    void OnClose(WPARAM, LPARAM) override { Terminate(kEndNormal); }

  private:
    void StartRelay() {
        std::string line;
        // The tests send their payload right behind this line, so it may already be waiting; it
        // must stay in the socket for a later OnRead to pass on.
        m_ClientSocket.ReadLine(line, 1000);
        m_ServerName = "127.0.0.1";
        m_ServerPort = static_cast<DWORD>(std::stoul(line));
        // Marks the destination as set by configuration, which lifts the limits ConnectServer puts
        // on addresses of the gateway itself when a client chooses them.
        m_DestinationConfigured = true;
        SetDescription("Relay: 127.0.0.1:" + std::to_string(m_ServerPort));
        // Without a connection nothing is announced, so a "Requested" log entry stands for a
        // server that was really reached.
        if (!OpenServerConnection()) {
            return;
        }
        AnnounceRequest();
    }
    // Moves at most 2048 bytes per call. A count of zero or less is ignored and leaves the idle
    // timer running; ending the session is left to OnClose.
    void Pass(X1Socket& from, X1Socket& to) {
        char buffer[2048];
        const int count = from.Receive(buffer, sizeof buffer);
        if (count > 0) {
            ResetIdleTimer();
            to.Send(buffer, count);
        }
    }
};

class CRelayService : public CTCPService {
  public:
    CRelayService() {
        InitService(1, 0, "Relay Test service");
        m_BindingOption = kBindSpecific;
        m_SpecificBinding = "127.0.0.1";
    }
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override {
        return std::make_unique<CRelaySession>(accepted);
    }
};

class ConnectSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigSetString("Settings", "LogFileDirectory", folder_.Path().c_str());
        service_.m_LogOptions = kServiceLogCreated | kServiceLogRequested | kServiceLogError;
        service_.OpenLogFile();
        service_.m_AccessRights.AddRecipient(std::make_unique<CRecipient>());
    }
    void TearDown() override {
        service_.Stop();
        // Stop alone is not enough: sessions run on their own threads and use service_, so the
        // fixture may be torn down only once the last of them is gone.
        EXPECT_TRUE(WaitUntil([] { return liveRelays == 0 && MachineCount() == 0; }));
    }
    WORD StartService() {
        service_.Start();
        EXPECT_EQ(service_.GetState(), CService::kStarted);
        // The port is read after Start, when the service is listening.
        return static_cast<WORD>(service_.m_PortNumber);
    }
    bool LogHas(const std::string& part) { return capture_.Contains(service_.GetLogFile(), part); }

    // Declared first and therefore destroyed last, after service_, whose log file lies in this
    // folder.
    TempFolder folder_;
    LogCapture capture_;
    RecordingSubscriber events_;
    CRelayService service_;
};

TEST_F(ConnectSequenceTest, DirectRelayAnnouncesTheRequest) {
    PythonPeer server("server");
    test::LoopbackClient client(StartService());
    ASSERT_TRUE(client.Connected());
    client.Send(std::to_string(server.Port()) + "\n");
    client.Send("relayed");
    EXPECT_EQ(client.Receive(7), "relayed");
    EXPECT_TRUE(WaitUntil([this] { return LogHas("\tRequested:\t"); }));
    // The codes are fetched once, without waiting, so this comes after the log entry has appeared.
    // Only the presence of code 75 is checked, not its position.
    const auto codes = events_.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 75), codes.end());
}

TEST_F(ConnectSequenceTest, TheServiceConnectMethodReachesTheSession) {
    PythonPeer proxy("connect", {Hex("HTTP/1.1 200 Connection established\r\n\r\n")});
    // The proxy settings have to be in place before the client connects, because a session gets
    // its copy when it is accepted.
    service_.m_ConnectMethod = CTCPService::kConnectHTTPTunnel;
    service_.m_ProxyServer = "127.0.0.1";
    service_.m_ProxyPort = proxy.Port();
    test::LoopbackClient client(StartService());
    ASSERT_TRUE(client.Connected());
    client.Send("4321\n");
    client.Send("tunnelled");
    EXPECT_EQ(client.Receive(9), "tunnelled");
    // The peer reports a request as the sender's address, a space and the received bytes in hex.
    // Port 4321 comes from the client's line; nothing needs to listen there, since the fake proxy
    // echoes by itself.
    EXPECT_EQ(proxy.NextRequest(), "127.0.0.1 " + Hex("CONNECT 127.0.0.1:4321 HTTP/1.0\r\n\r\n"));
}

TEST_F(ConnectSequenceTest, AFailedConnectionEndsTheSessionWithItsText) {
    // The second byte of a SOCKS 4 reply is the result, and 0x5B is a refusal.
    PythonPeer proxy("socks", {"005b000000000000"});
    service_.m_ConnectMethod = CTCPService::kConnectSOCKS4;
    service_.m_ProxyServer = "127.0.0.1";
    service_.m_ProxyPort = proxy.Port();
    test::LoopbackClient client(StartService());
    ASSERT_TRUE(client.Connected());
    client.Send("4321\n");
    EXPECT_EQ(client.Receive(1), "") << "the session ends";
    EXPECT_TRUE(WaitUntil([this] { return LogHas("failed - denied by SOCKS server"); }));
}

}  // namespace
}  // namespace kelvane::test
