// Outward connections of two-ended sessions through real peers on 127.0.0.1: a plain server, fake
// SOCKS 4 and CONNECT servers that answer what each case needs, and real proxies (tinyproxy, squid,
// dante) started by the test with their own configuration.

#include "engine/two_end_tcp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/engine_context.h"
#include "engine/service_manager.h"
#include "engine/tcp_service.h"
#include "foundation/config_store.h"
#include "foundation/x1_socket_exception.h"
#include "tests/support/byte_builder.h"
#include "tests/support/echo_service.h"
#include "tests/support/engine_environment.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {
namespace {

// What arrives on `socket` within 5 s, until `size` bytes have come or the text ends in `last`.
std::string ReceiveUpTo(X1Socket& socket, std::size_t size, const std::string& last = "") {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A size of 0 returns at once with an empty text, which the tunnel cases without early bytes
    // depend on.
    while (text.size() < size && std::chrono::steady_clock::now() < deadline &&
           (last.empty() || !text.ends_with(last))) {
        char buffer[512];
        // Asks for no more than is still missing, so bytes beyond `size` stay in the socket for
        // the next read.
        const int count =
            socket.Receive(buffer, static_cast<int>(std::min(sizeof buffer, size - text.size())));
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else {
            // A count of zero or less does not end the loop. If the peer has closed, the caller
            // gets the short text once the 5 s are over.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return text;
}

// Holds one session that was never accepted from a client, so each test sets the proxy, client
// address and destination fields directly. Those fields persist between calls of Connect within a
// test, while the server socket is made anew each time.
class TwoEndConnectTest : public ::testing::Test {
  protected:
    // Loaded once per suite, as the bypass for local hosts decides by a ping. The fixtures derived
    // from this one inherit the step.
    static void SetUpTestSuite() { theEngine.LoadIcmp(); }
    static void TearDownTestSuite() { theEngine.FreeIcmp(); }

    void UseProxy(DWORD method, WORD port) {
        session_.m_ConnectMethod = method;
        session_.m_ProxyServer = "127.0.0.1";
        session_.m_ProxyPort = port;
    }
    // ConnectServer on the session's own server socket; the failure's code and text, or "" / 0.
    std::string Connect(const std::string& host, WORD port, int* code = nullptr) {
        try {
            // A fresh socket for each attempt lets a test call Connect repeatedly, also after a
            // failure or with another method.
            session_.m_ServerSocket.Close();
            session_.m_ServerSocket.Create();
            session_.ConnectServer(session_.m_ServerSocket, host, port);
            return "";
        } catch (const X1SocketException& failure) {
            // `code` is written on failure only; after a success the caller's initial value is
            // still there.
            if (code != nullptr) {
                *code = failure.GetCode();
            }
            // A failure without a text must not look like success, which is reported as "".
            return failure.GetText().empty() ? "(empty)" : failure.GetText();
        }
    }
    // Sends `text` through the connection and expects it back from the echoing server.
    void ExpectEcho(const std::string& text) {
        session_.m_ServerSocket.Send(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(ReceiveUpTo(session_.m_ServerSocket, text.size()), text);
    }

    CTwoEndTCPSession session_;
};

TEST_F(TwoEndConnectTest, DirectToAConfiguredDestination) {
    PythonPeer server("server");
    // Port 0 means that the peer script is not running, and every later check would fail for that
    // reason alone.
    ASSERT_NE(server.Port(), 0) << "upstream_peer.py did not start";
    session_.m_DestinationConfigured = true;
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "");
    ExpectEcho("ping");
    // "ping" is 4 bytes out and 4 bytes back, and the total is the sum of both directions: 8.
    EXPECT_EQ(session_.GetServerBytesSent(), 4u);
    EXPECT_EQ(session_.GetServerBytesReceived(), 4u);
    EXPECT_EQ(session_.GetTotalBytes(), 8u);
}

TEST_F(TwoEndConnectTest, ClientChosenGatewayServiceIsRefused) {
    PythonPeer server("server");
    auto echo = std::make_unique<CEchoService>();
    // The framework takes over the service below, but the object itself does not move, so this
    // reference stays good until the service is removed.
    CEchoService& service = *echo;
    service.m_BindingOption = CService::kBindSpecific;
    service.m_SpecificBinding = "127.0.0.1";
    // With port 0 the system picks a free port at Start; m_PortNumber is read afterwards to learn
    // which.
    service.m_PortNumber = 0;
    theEngine.Framework().Services().AddService(std::move(echo));
    service.Start();
    ASSERT_EQ(service.GetState(), CService::kStarted);
    // Where a service of the gateway listens, by any spelling of the address.
    for (const char* host : {"127.0.0.1", "localhost", "0.0.0.0"}) {
        int code = 0;
        EXPECT_NE(Connect(host, static_cast<WORD>(service.m_PortNumber), &code), "") << host;
        EXPECT_EQ(code, 10022) << host;
    }
    // For a client on the gateway, another program of this machine is a destination like any other.
    session_.m_ClientAddress = "127.0.0.1";
    EXPECT_EQ(Connect("127.0.0.1", server.Port()), "");
    ExpectEcho("local");
    // A client elsewhere reaches nothing that listens on the gateway itself (no packet goes to the
    // client's address here).
    session_.m_ClientAddress = "192.0.2.7";
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.5", "0.0.0.0", "0.1.2.3"}) {
        int code = 0;
        EXPECT_NE(Connect(host, server.Port(), &code), "") << host;
        EXPECT_EQ(code, 10022) << host;
    }
    // Unless the administrator chose the destination.
    session_.m_DestinationConfigured = true;
    EXPECT_EQ(Connect("127.0.0.1", server.Port()), "");
    ExpectEcho("configured");
    // Stopped before it is taken out of the framework, which owns it; `service` is not used after
    // the removal.
    service.Stop();
    theEngine.Framework().Services().RemoveService(service.GetName());
}

TEST_F(TwoEndConnectTest, OutgoingInterfaceIsTheSourceAddress) {
    PythonPeer server("server");
    session_.m_DestinationConfigured = true;
    session_.m_InterfaceMethod = 1;
    session_.m_OutgoingInterface = CInterface(CInterface::kAddress, "127.0.0.2");
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "");
    ExpectEcho("x");
    EXPECT_EQ(server.NextRequest().substr(0, 10), "127.0.0.2 ");
    EXPECT_TRUE(session_.UsesLocalAddress("127.0.0.2"));
    EXPECT_FALSE(session_.UsesLocalAddress("127.0.0.1"));
}

TEST_F(TwoEndConnectTest, UnknownMethodsAndUnsafeHostsAreRefused) {
    PythonPeer proxy("connect", {Hex("HTTP/1.0 200 Connection established\r\n\r\n")});
    // Numbers that stand for no connect method must fail, not fall back to a direct connection.
    for (DWORD method : {3u, 5u, 100u}) {
        UseProxy(method, proxy.Port());
        int code = 0;
        EXPECT_NE(Connect("127.0.0.1", 80, &code), "") << method;
        EXPECT_EQ(code, 10022) << method;
    }
    UseProxy(CTCPService::kConnectHTTPTunnel, proxy.Port());
    // The host is written into the CONNECT line as it is. A line break in it would add a header of
    // the client's choosing, and a space or tab would shift the fields of the request line, so
    // these are refused before anything is sent. An empty host is refused too.
    for (const char* host : {"a.example\r\nX-Injected: 1", "a b", "a\tb", "a\nb", ""}) {
        int code = 0;
        EXPECT_NE(Connect(host, 80, &code), "");
        EXPECT_EQ(code, 10022);
    }
    EXPECT_EQ(proxy.NextRequest(300), "") << "nothing may reach the proxy";
}

TEST_F(TwoEndConnectTest, SOCKS4RequestAndGrantedReply) {
    PythonPeer proxy("socks", {"005a000000000000"});
    UseProxy(CTCPService::kConnectSOCKS4, proxy.Port());
    // m_SOCKS4Password is sent as the user ID of the request and cut to 80 characters: of the 100
    // given here, 80 arrive.
    session_.m_SOCKS4Password = std::string(100, 'u');
    ASSERT_EQ(Connect("127.0.0.1", 0x1F90), "");
    const std::string expected =
        "0401"
        "1f90"
        "7f000001" +
        Hex(std::string(80, 'u')) + "00";
    EXPECT_EQ(proxy.NextRequest(), "127.0.0.1 " + expected);
    ExpectEcho("through socks");
}

TEST_F(TwoEndConnectTest, SOCKS4RefusalsAndShortReplies) {
    struct Case {
        const char* reply;
        const char* text;
    } cases[] = {
        {"005b000000000000", "SOCKS4 connect to 127.0.0.1:7 failed - denied by SOCKS server"},
        {"005c000000000000", "SOCKS4 connect to 127.0.0.1:7 failed - denied by SOCKS server"},
        {"005d000000000000", "SOCKS4 connect to 127.0.0.1:7 failed - denied by SOCKS server"},
        {"005a0000", "SOCKS4 connect to 127.0.0.1:7 failed - no response from SOCKS server"},
        {"", "SOCKS4 connect to 127.0.0.1:7 failed - no response from SOCKS server"},
    };
    // The result codes 0x5B to 0x5D share one text. A reply cut after four bytes counts as no
    // response although its result byte says granted, because a SOCKS 4 reply has eight bytes.
    for (const auto& c : cases) {
        PythonPeer proxy("socks", {c.reply});
        UseProxy(CTCPService::kConnectSOCKS4, proxy.Port());
        // Starts at -1 because the expected code is 0, so the check also proves that the failure
        // set it. The refusals made before connecting carry 10022 instead.
        int code = -1;
        EXPECT_EQ(Connect("127.0.0.1", 7, &code), c.text) << c.reply;
        EXPECT_EQ(code, 0) << c.reply;
    }
}

TEST_F(TwoEndConnectTest, RegistryTextsReplaceTheBuiltInOnesWithoutBecomingFormats) {
    // In a stored text only %s, %u and %% have a meaning: they become the host, the port and a
    // single percent sign. %n and %d come out unchanged, so a text from the configuration can
    // never make the formatter read or write arguments that were not passed.
    ConfigSetString("ErrorStrings\\SOCKS", "AccessDenied", "No way to %s (port %u) %n %d 100%%");
    ConfigSetString("ErrorStrings\\SSL", "BadResponse", "Tunnel to %s:%u refused");
    PythonPeer socks("socks", {"005b000000000000"});
    UseProxy(CTCPService::kConnectSOCKS4, socks.Port());
    EXPECT_EQ(Connect("127.0.0.1", 9, nullptr), "No way to 127.0.0.1 (port 9) %n %d 100%");
    PythonPeer tunnel("connect", {Hex("HTTP/1.0 403 Forbidden\r\n\r\n")});
    UseProxy(CTCPService::kConnectHTTPTunnel, tunnel.Port());
    EXPECT_EQ(Connect("127.0.0.1", 9, nullptr), "Tunnel to 127.0.0.1:9 refused");
    // The configuration store outlives the test; left in place, these texts would replace the
    // built-in ones that other tests compare with.
    ConfigDeleteValue("ErrorStrings\\SOCKS", "AccessDenied");
    ConfigDeleteValue("ErrorStrings\\SSL", "BadResponse");
}

TEST_F(TwoEndConnectTest, ConnectTunnelReplies) {
    const std::string bad = "SSLTunnelling connect to 127.0.0.1:443 failed - bad response from HTTP server";
    // `pieces` is what the proxy sends, part by part. `outcome` is the text of the failure, or ""
    // for success, and `tunnelStart` holds the bytes behind the reply that must still be readable
    // from the socket afterwards. The accepted replies show that the wording after 200 is free,
    // but a status line that stops right at 200 is bad.
    struct Case {
        std::vector<std::string> pieces;
        std::string outcome;
        std::string tunnelStart;
    } cases[] = {
        // Split inside the status line and between the header lines, with tunnel bytes behind.
        {{"HTTP/1.0 2", "00 Connection established\r\nProxy-agent: t", "est\r\n", "\r\nTUNNEL"},
         "",
         "TUNNEL"},
        {{"HTTP/1.1 200 Connection established\r\n\r\n"}, "", ""},
        // The empty line right after the status line: exactly two more bytes are taken.
        {{"HTTP/1.0 200 Connection established\r\n\r\nXY"}, "", "XY"},
        {{"HTTP/1.0 403 Forbidden here\r\n\r\n"}, bad, ""},
        {{"HTTP/1.0 200 OK\r\n\r\n"}, "", ""},
        {{"HTTP/1.0 200\r\n\r\n"}, bad, ""},
        {{"SSH-2.0-OpenSSH_9.2p1 Debian\r\n\r\n"}, bad, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> hex;
        for (const auto& piece : c.pieces) {
            hex.push_back(Hex(piece));
        }
        PythonPeer proxy("connect", hex);
        UseProxy(CTCPService::kConnectHTTPTunnel, proxy.Port());
        EXPECT_EQ(Connect("127.0.0.1", 443), c.outcome) << c.pieces[0];
        EXPECT_EQ(proxy.NextRequest(), "127.0.0.1 " + Hex("CONNECT 127.0.0.1:443 HTTP/1.0\r\n\r\n"));
        if (c.outcome.empty()) {
            // Read before the echo, since these bytes come first in the stream. Had ConnectServer
            // read past the empty line, the start of the tunnel's data would be missing here.
            EXPECT_EQ(ReceiveUpTo(session_.m_ServerSocket, c.tunnelStart.size()), c.tunnelStart);
            ExpectEcho("after");
        }
    }
}

TEST_F(TwoEndConnectTest, ConnectReplyThatNeverEndsIsBad) {
    // The peer closes after the status line without the empty line.
    PythonPeer proxy("connect", {Hex("HTTP/1.0 200 Connection established\r\n"), "-"});
    UseProxy(CTCPService::kConnectHTTPTunnel, proxy.Port());
    // A 200 status is not enough: the reply counts only when its empty line has come, so the end
    // of the stream gives the same text as a refusal.
    EXPECT_EQ(Connect("127.0.0.1", 443),
              "SSLTunnelling connect to 127.0.0.1:443 failed - bad response from HTTP server");
}

TEST_F(TwoEndConnectTest, LocalBypassConnectsDirectlyForTheRestOfTheSession) {
    PythonPeer server("server");
    // Nothing listens at the SOCKS server's port: only a direct connection can succeed.
    UseProxy(CTCPService::kConnectSOCKS4, FreeLoopbackPort());
    session_.m_BypassProxyOnLocal = 1;
    session_.m_DestinationConfigured = true;
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "");
    // The bypass does not just skip the proxy once, it changes the session's own method to direct.
    // That is why the second Connect below succeeds with the bypass switched off, although the
    // method set at the start was SOCKS 4.
    EXPECT_EQ(session_.m_ConnectMethod, CTCPService::kConnectDirect);
    ExpectEcho("direct");
    session_.m_BypassProxyOnLocal = 0;
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "");
    ExpectEcho("still direct");
}

TEST_F(TwoEndConnectTest, RequestVariables) {
    session_.m_ServerName = "www.example.org";
    session_.m_ServerPort = 8080;
    // Host order, high byte first: C0.A8.01.02 is 192.168.1.2.
    session_.m_ServerAddress = 0xC0A80102;
    CKVDataObject value;
    session_.GetColumn(2, value);
    EXPECT_EQ(value.strData, "www.example.org");
    session_.GetColumn(3, value);
    EXPECT_EQ(value.dwData, 8080u);
    session_.GetColumn(34, value);
    EXPECT_EQ(value.strData, "192.168.1.2");
    // The value for "no address" has all bits set and is shown as an ordinary dotted address, not
    // as an empty text.
    session_.m_ServerAddress = CTwoEndTCPSession::kNoAddress;
    session_.GetColumn(34, value);
    EXPECT_EQ(value.strData, "255.255.255.255");
    session_.GetColumn(0, value);
    EXPECT_EQ(value.strData, "") << "the others as every session";
}

// A context that knows one name, calls every address alive and owns no address but has one service:
// the connect must take each of those answers from the context.
class SmallContext : public DefaultEngineContext {
  public:
    DWORD ResolveHostOrThrow(const std::string& host) override {
        // Each question is recorded, so a test can check which names were asked for and how often.
        asked.push_back(host);
        if (host != "origin.test") {
            throw X1SocketException(10022, "no such host here");
        }
        return 0x7F000001;
    }
    bool Ping(DWORD address) override {
        pinged.push_back(address);
        return true;
    }
    bool IsOwnHostAddress(DWORD) override { return false; }
    // Matches by port alone and ignores the address. With ownServicePort at 0 no destination used
    // here matches, which switches the refusal off.
    CService* FindOwnServiceAt(DWORD, DWORD port) override { return port == ownServicePort ? &own : nullptr; }

    std::vector<std::string> asked;
    std::vector<DWORD> pinged;
    DWORD ownServicePort = 0;
    // Never started; it only supplies a non-null pointer for FindOwnServiceAt.
    CEchoService own;
};

class SmallContextConnectTest : public TwoEndConnectTest {
  protected:
    // The previous context is saved in the initializer, before the body replaces it.
    SmallContextConnectTest() : m_Previous(TheEngineContext()) { SetEngineContext(&context_); }
    // Runs before any member is destroyed, so the engine no longer points at context_ when that
    // goes away. The session in the base class is destroyed later still and then finds the
    // previous context.
    ~SmallContextConnectTest() override { SetEngineContext(&m_Previous); }

    SmallContext context_;

  private:
    EngineContext& m_Previous;
};

TEST_F(SmallContextConnectTest, ResolutionPingAndOwnDestinationsComeFromTheContext) {
    PythonPeer server("server");
    ASSERT_NE(server.Port(), 0) << "upstream_peer.py did not start";
    // A client elsewhere reaches 127.0.0.1 here: the context says it is not the gateway's.
    session_.m_ClientAddress = "192.0.2.7";
    ASSERT_EQ(Connect("origin.test", server.Port()), "");
    ExpectEcho("resolved");
    EXPECT_EQ(context_.asked, std::vector<std::string>{"origin.test"});

    int code = 0;
    EXPECT_EQ(Connect("elsewhere.test", server.Port(), &code), "no such host here");
    EXPECT_EQ(code, 10022);

    // The port that was reachable a moment ago now belongs to a service of the context, and that
    // alone must turn the same connect into a refusal.
    context_.ownServicePort = server.Port();
    // Reset because the failure above left 10022 here, the very value expected next.
    code = 0;
    EXPECT_NE(Connect("origin.test", server.Port(), &code), "");
    EXPECT_EQ(code, 10022) << "the context's own service is refused";

    // Nothing listens at the SOCKS server's port: the context's ping makes the connect direct.
    context_.ownServicePort = 0;
    UseProxy(CTCPService::kConnectSOCKS4, FreeLoopbackPort());
    session_.m_BypassProxyOnLocal = 1;
    ASSERT_EQ(Connect("origin.test", server.Port()), "");
    // Exactly one ping, of the resolved address: the direct connects before it had no proxy to
    // bypass and sent none.
    EXPECT_EQ(context_.pinged, std::vector<DWORD>{0x7F000001});
    EXPECT_EQ(session_.m_ConnectMethod, CTCPService::kConnectDirect);
    ExpectEcho("bypassed");
}

TEST(TwoEndSessionSettings, AcceptPathCopiesTheProxySettings) {
    CTCPService service;
    // Each field gets a value of its own, so a setting that is left out or copied into the wrong
    // field shows up below.
    service.m_ConnectMethod = 4;
    service.m_ProxyServer = "proxy.lan";
    service.m_ProxyPort = 3128;
    service.m_SOCKS4Password = "ident";
    service.m_BypassProxyOnLocal = 1;
    CTwoEndTCPSession session;
    session.CopyProxySettings(service);
    EXPECT_EQ(session.m_ConnectMethod, 4u);
    EXPECT_EQ(session.m_ProxyServer, "proxy.lan");
    EXPECT_EQ(session.m_ProxyPort, 3128u);
    EXPECT_EQ(session.m_SOCKS4Password, "ident");
    EXPECT_EQ(session.m_BypassProxyOnLocal, 1u);
}

// ---- Real proxies ----

class RealProxyTest : public TwoEndConnectTest {
  protected:
    // Skips the test with a message when the proxy is not installed.
    bool Start(ProxyProcess::Kind kind) {
        proxy_ = std::make_unique<ProxyProcess>(kind);
        // Not installed is no failure: the caller sees the empty program name and skips. A proxy
        // that is installed but does not become ready fails the test here, with its log.
        if (proxy_->Program().empty()) {
            return false;
        }
        EXPECT_TRUE(proxy_->Ready()) << proxy_->Log();
        return proxy_->Ready();
    }
    std::unique_ptr<ProxyProcess> proxy_;
};

// A macro and not a function, because both the skip and the plain return have to leave the test
// body itself. The plain return needs no message, as Start has already recorded the failure.
#define START_OR_SKIP(kind, package)                                \
    if (!Start(kind)) {                                             \
        if (proxy_->Program().empty())                              \
            GTEST_SKIP() << package " is not installed (setup.sh)"; \
        return;                                                     \
    }

TEST_F(RealProxyTest, TinyproxyAsUpstreamProxyAndTunnel) {
    START_OR_SKIP(ProxyProcess::Kind::kTinyproxy, "tinyproxy");
    PythonPeer server("server");
    // With this method ConnectServer only reaches the proxy and names no destination to it. The
    // test therefore sends a request with the full URL itself, from which the proxy learns the
    // server.
    UseProxy(CTCPService::kConnectUpstreamProxy, proxy_->Port());
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "");
    const std::string request =
        "GET http://127.0.0.1:" + std::to_string(server.Port()) + "/ HTTP/1.0\r\n\r\n";
    session_.m_ServerSocket.Send(request.data(), static_cast<int>(request.size()));
    const std::string answer = ReceiveUpTo(session_.m_ServerSocket, 4096, "hello");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.0 200") << answer;
    EXPECT_EQ(answer.substr(answer.size() - 5), "hello") << answer;

    UseProxy(CTCPService::kConnectHTTPTunnel, proxy_->Port());
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "") << proxy_->Log();
    ExpectEcho("through tinyproxy's tunnel");
}

TEST_F(RealProxyTest, SquidTunnelAnswersHTTP11) {
    START_OR_SKIP(ProxyProcess::Kind::kSquid, "squid");
    PythonPeer server("server");
    UseProxy(CTCPService::kConnectHTTPTunnel, proxy_->Port());
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "") << proxy_->Log();
    ExpectEcho("through squid's tunnel");
}

TEST_F(RealProxyTest, DanteAsSOCKS4Server) {
    START_OR_SKIP(ProxyProcess::Kind::kDante, "dante-server");
    PythonPeer server("server");
    UseProxy(CTCPService::kConnectSOCKS4, proxy_->Port());
    // Goes out as the user ID of the SOCKS 4 request.
    session_.m_SOCKS4Password = "kelvane";
    ASSERT_EQ(Connect("127.0.0.1", server.Port()), "") << proxy_->Log();
    ExpectEcho("through dante");
    // Its rules let only 127.0.0.1 be reached.
    EXPECT_EQ(
        Connect("127.0.0.2", server.Port()),
        "SOCKS4 connect to 127.0.0.2:" + std::to_string(server.Port()) + " failed - denied by SOCKS server");
}

}  // namespace
}  // namespace kelvane::test
