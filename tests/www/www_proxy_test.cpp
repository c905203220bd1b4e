// The WWW proxy end to end, all on 127.0.0.1: curl and plain clients use an in-process WWW service
// as their proxy for a python origin server, an openssl TLS server, and through tinyproxy and
// squid as the upstream proxy.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/session.h"
#include "engine/tcp_service.h"
#include "foundation/config_store.h"
#include "platform/never_destroyed.h"
#include "policy/recipient.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/host_fixture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/origin_server.h"
#include "tests/support/upstream_peers.h"
#include "www/www_service.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

// The origin's body of `size` bytes: byte i is i % 251.
std::string BodyOf(std::size_t size) {
    // 251 doesn't divide common buffer sizes, so a lost, doubled or swapped piece of such a size
    // shifts the pattern and the comparison fails: 4096 % 251 is 80, so byte 4096 differs from
    // byte 0. The origin's /size/ answers have to follow the same rule.
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>(i % 251);
    }
    return body;
}

// Binary mode keeps CR and LF as they were written. A file that can't be opened reads as an empty
// string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A log line with every number written as one '#' (a thread's number, after "thread ", is written in
// hexadecimal), so that lines of sessions that differ only in their numbers compare equal.
std::string LineShape(std::string line) {
    // The thread numbers go first: the digit pass below would leave their letters a to f standing.
    // "thread 1a2f: 300 bytes" becomes "thread #: 300 bytes" here and "thread #: # bytes" at the
    // end. A number that closes the line makes find_first_not_of return npos, which min cuts to
    // the line's length.
    const std::string thread = "thread ";
    for (std::size_t at = line.find(thread); at != std::string::npos; at = line.find(thread, at + 1)) {
        const std::size_t start = at + thread.size();
        const std::size_t end = std::min(line.find_first_not_of("0123456789abcdef", start), line.size());
        line.replace(start, end - start, "#");
    }
    // A digit is dropped when the shape already ends in '#', so a run of any length leaves one
    // mark: "9000" and "300000" both become "#".
    std::string shape;
    for (char c : line) {
        if (c < '0' || c > '9') {
            shape += c;
        } else if (shape.empty() || shape.back() != '#') {
            shape += '#';
        }
    }
    return shape;
}

// `openssl s_server` with a throw-away self-signed certificate.
class TLSServer {
  public:
    // Every step that fails leaves m_Ready false, so a test must assert Ready() before it uses
    // Port(). The key and certificate have to be complete on disk before s_server starts, since it
    // is given both files.
    TLSServer() {
        const std::string key = m_Folder.File("key.pem");
        const std::string cert = m_Folder.File("cert.pem");
        const std::string openssl = FindProgram({"/usr/bin/openssl"});
        if (openssl.empty() || RunProgram({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                           cert, "-days", "1", "-subj", "/CN=localhost"}) != 0) {
            return;
        }
        m_Port = FreeLoopbackPort();
        // With -www the server answers a GET with a status page of its own; the HTTPS tests look
        // for the word "Ciphers" in it.
        m_Process = std::make_unique<ChildProcess>(
            std::vector<std::string>{openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(m_Port),
                                     "-cert", cert, "-key", key, "-www", "-quiet"});
        m_Ready = WaitForListener(m_Port);
    }
    bool Ready() const { return m_Ready; }
    WORD Port() const { return m_Port; }

  private:
    // Declared before m_Process and therefore destroyed after it: the key and certificate files
    // outlive the process that was started with them.
    TempFolder m_Folder;
    std::unique_ptr<ChildProcess> m_Process;
    WORD m_Port = 0;
    bool m_Ready = false;
};

// SetUp prepares the service but doesn't start it, so that a test can still change its settings,
// such as the upstream proxy, before it calls StartService. The tests share process-wide state,
// namely the configuration and the machine count, and have to leave both as they found them.
class ProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 means that the origin didn't come up. A fatal failure here keeps the test body
        // from running.
        ASSERT_NE(origin_.Port(), 0);
        ConfigSetString("Settings", "LogFileDirectory", folder_.Path().c_str());
        service_.m_LogOptions =
            kServiceLogRefused | kServiceLogRequested | kServiceLogError | kServiceLogDebug;
        service_.OpenLogFile();
        service_.m_AccessRights.AddRecipient(std::make_unique<CRecipient>());
        service_.m_BindingOption = CService::kBindSpecific;
        service_.m_SpecificBinding = "127.0.0.1";
        // Port 0 lets the system choose a free port. The tests read the real one back from
        // m_PortNumber after the start.
        service_.m_PortNumber = 0;
    }
    void TearDown() override {
        // The wait comes after Stop and before the fixture's members are destroyed, so no session
        // is left running against a service, log or origin that is gone.
        service_.Stop();
        EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; })) << "every session has ended";
    }
    WORD StartService() {
        // Settings belong before this call. A failed start is reported with EXPECT, because ASSERT
        // can't be used in a function that returns a value.
        service_.Start();
        EXPECT_EQ(service_.GetState(), CService::kStarted);
        return static_cast<WORD>(service_.m_PortNumber);
    }
    void UseUpstreamProxy(DWORD method, WORD port) {
        // The method is one of CTCPService's kConnect values: kConnectUpstreamProxy hands requests
        // to the upstream proxy, kConnectHTTPTunnel opens a CONNECT tunnel through it even for
        // plain HTTP.
        service_.m_ConnectMethod = method;
        service_.m_ProxyServer = "127.0.0.1";
        service_.m_ProxyPort = port;
    }
    // Holds only after StartService: until then m_PortNumber is still 0.
    std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(service_.m_PortNumber); }
    // curl through the proxy; the body goes to the file "body", the header to "header".
    int Curl(std::vector<std::string> args) {
        // The result is curl's exit status, 0 for success, and a transfer that hangs fails after
        // 15 seconds. Each call writes to the same two files, so a test has to look at Body() and
        // Header() before its next call.
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-s",
                                         "-S",
                                         "--max-time",
                                         "15",
                                         "-x",
                                         Proxy(),
                                         "-o",
                                         folder_.File("body"),
                                         "-D",
                                         folder_.File("header")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    std::string Body() { return ReadFile(folder_.File("body")); }
    std::string Header() { return ReadFile(folder_.File("header")); }
    // A client can have its answer before the session writes its log line, so the tests poll this
    // through WaitUntil instead of asking once.
    bool LogHas(const std::string& part) { return capture_.Contains(service_.GetLogFile(), part); }

    // Members are destroyed from the last to the first: the service goes before the origin, the
    // log capture and the folder that holds its log.
    TempFolder folder_;
    LogCapture capture_;
    Origin origin_;
    CWWWService service_;
};

TEST_F(ProxyTest, GetHeadAndPostBodiesArriveUnchanged) {
    StartService();
    // The sizes cover no body at all, a single byte, the three values around 8096, and go up to 10
    // << 20 = 10485760 bytes.
    for (std::size_t size : {0ul, 1ul, 8095ul, 8096ul, 8097ul, 100000ul, 10ul << 20}) {
        ASSERT_EQ(Curl({origin_.Url("/size/" + std::to_string(size))}), 0) << size;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
        // binary text. The same form is used for the other long bodies.
        EXPECT_TRUE(Body() == BodyOf(size)) << "GET of " << size << " bytes";
        EXPECT_EQ(Header().substr(0, 17), "HTTP/1.0 200 OK\r\n");
        EXPECT_EQ(Header().find("Connection:"), std::string::npos) << "the server's Connection header stays";

        // With -I curl writes the header to the output file as well as to the -D file. The two
        // files are equal only if no body byte came after the header.
        ASSERT_EQ(Curl({"-I", origin_.Url("/size/" + std::to_string(size))}), 0) << size;
        EXPECT_NE(Header().find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
        EXPECT_EQ(Body(), Header()) << "a HEAD answer has no body";

        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before curl opens it.
        std::ofstream(folder_.File("upload"), std::ios::binary) << BodyOf(size);
        // The empty "Expect:" stops curl from announcing a large body and waiting for a 100 answer
        // first, and --data-binary sends the file without stripping line ends. Since /echo returns
        // what it got, one comparison covers both directions.
        ASSERT_EQ(
            Curl({"-H", "Expect:", "--data-binary", "@" + folder_.File("upload"), origin_.Url("/echo")}), 0)
            << size;
        EXPECT_TRUE(Body() == BodyOf(size)) << "POST of " << size << " bytes";
    }
}

// A long body goes through the relay in wider pieces than a short one: the bytes, the history
// record's counts and the session's log lines must not show it.
TEST_F(ProxyTest, ALongBodyIsCountedAndLoggedLikeAShortOne) {
    const WORD port = StartService();
    struct Fetch {
        // Every number (the thread's in hexadecimal) written as one '#'.
        std::vector<std::string> lines;
        std::shared_ptr<HistoryRecord> record;
    };
    // One download on a fresh connection, with the record and log shapes of its session. Comparing
    // two fetches needs LinesFor to hand out only the lines added since its last call; otherwise
    // the second list would hold the first one too.
    auto fetch = [&](std::size_t size) {
        LoopbackClient browser(port);
        const std::string request =
            "GET " + origin_.Url("/size/" + std::to_string(size)) + " HTTP/1.0\r\n\r\n";
        browser.Send(request);
        // The argument is an upper limit: 4096 bytes beyond the body leave room for the header,
        // and for surplus bytes that would make the comparison fail.
        const std::string reply = browser.Receive(size + 4096);
        const std::size_t headerEnd = reply.find("\r\n\r\n");
        EXPECT_NE(headerEnd, std::string::npos);
        EXPECT_TRUE(reply.substr(headerEnd + 4) == BodyOf(size)) << size << " bytes";
        browser.Close();
        Fetch result;
        // Both conditions count. The record is kept in result from one poll to the next, and a
        // machine count of 0 means the session has finished, so its last lines are there to be
        // collected.
        EXPECT_TRUE(WaitUntil([&] {
            for (auto& record : capture_.Records()) {
                result.record = record;
            }
            return result.record != nullptr && MachineCount() == 0;
        }));
        for (const std::string& line : capture_.LinesFor(service_.GetLogFile())) {
            result.lines.push_back(LineShape(line));
        }
        if (result.record) {
            // m_BytesIn covers the reply's header as well as its body. m_BytesOut equals the
            // request as the browser wrote it, with the full URL, although the origin gets the
            // shorter form with only the path.
            EXPECT_EQ(result.record->m_BytesIn, reply.size()) << size << " bytes";
            EXPECT_EQ(result.record->m_BytesOut, request.size()) << size << " bytes";
        }
        return result;
    };
    // The short body sets the pattern; both long ones must give the same lines in the same order.
    const Fetch shortBody = fetch(9000);
    for (std::size_t size : {300000ul, 10ul << 20}) {
        const Fetch longBody = fetch(size);
        EXPECT_EQ(longBody.lines, shortBody.lines) << size << " bytes";
    }
}

// The pieces of a long body pass inside the system; an urgent byte in the middle of it, where that
// way stops, goes on as one more byte of the body, and the body's end still ends the session.
TEST_F(ProxyTest, AnUrgentByteInALongBodyIsRelayedInItsPlace) {
    LoopbackListener server;
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string before = BodyOf(600000);
    const std::string after = BodyOf(300000);
    // A bare socket plays the origin, because the body has to contain a byte sent with MSG_OOB.
    // The header declares no length, so only the close marks the end of the body. MSG_NOSIGNAL
    // turns a connection closed early into a failed send instead of a SIGPIPE that would kill the
    // test process.
    std::thread origin([&] {
        const int fd = server.Accept();
        char request[4096];
        ::recv(fd, request, sizeof request, 0);
        const std::string first = head + before;
        ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        ::send(fd, "U", 1, MSG_OOB | MSG_NOSIGNAL);
        ::send(fd, after.data(), after.size(), MSG_NOSIGNAL);
        ::close(fd);
    });
    LoopbackClient browser(StartService());
    browser.Send("GET http://127.0.0.1:" + std::to_string(server.Port()) + "/ HTTP/1.0\r\n\r\n");
    const std::string reply = browser.Receive(head.size() + before.size() + after.size() + 4096);
    // The thread refers to local variables of this test, so it must end before they do.
    origin.join();
    // Complete, the reply is 19 + 600000 + 1 + 300000 = 900020 bytes. One byte less means the
    // urgent byte was lost; the right length with other content means it was moved.
    EXPECT_TRUE(reply == head + before + "U" + after) << reply.size() << " bytes";
}

TEST_F(ProxyTest, TheOriginSeesTheRequestAsHTTP10WithoutTheConnectionHeaders) {
    LoopbackClient browser(StartService());
    const std::string host = "127.0.0.1:" + std::to_string(origin_.Port());
    // Four things change on the way: the full URL shrinks to its path and query, HTTP/1.1 becomes
    // HTTP/1.0, Connection and Proxy-Connection disappear, and the spaces after "X-Spaced:" shrink
    // to one. The order of the remaining headers stays.
    browser.Send("GET " + origin_.Url("/status/200?x=1&y") + " HTTP/1.1\r\nHost: " + host +
                 "\r\nConnection: keep-alive\r\nUser-Agent: test agent\r\nProxy-Connection: keep-alive\r\n"
                 "X-Spaced:    value\r\n\r\n");
    EXPECT_EQ(origin_.NextHead(), "GET /status/200?x=1&y HTTP/1.0\r\nHost: " + host +
                                      "\r\nUser-Agent: test agent\r\nX-Spaced: value\r\n\r\n");
    EXPECT_EQ(browser.Receive(1000), "HTTP/1.0 200 Reason Phrase\r\nX-Origin: yes\r\n\r\nstatus body");
}

TEST_F(ProxyTest, AnHTTP11StatusLineComesBackAsHTTP10AndARawReplyUnchanged) {
    StartService();
    ASSERT_EQ(Curl({origin_.Url("/status/404")}), 0);
    EXPECT_EQ(Header(), "HTTP/1.0 404 Reason Phrase\r\nX-Origin: yes\r\n\r\n");
    EXPECT_EQ(Body(), "status body");

    LoopbackClient browser(static_cast<WORD>(service_.m_PortNumber));
    browser.Send("GET " + origin_.Url("/raw") + " HTTP/1.0\r\n\r\n");
    const std::string raw = "raw reply without status line\n";
    // The reply has no status line to rewrite, so the proxy neither adds a header nor holds back
    // the text.
    EXPECT_EQ(browser.Receive(1000), raw + raw + raw);

    LoopbackClient slow(static_cast<WORD>(service_.m_PortNumber));
    slow.Send("GET " + origin_.Url("/slow200") + " HTTP/1.0\r\n\r\n");
    // A header that arrives in parts must come out whole, with its status line rewritten and both
    // X-Part lines in order.
    EXPECT_EQ(slow.Receive(1000), "HTTP/1.0 200 OK\r\nX-Part: one\r\nX-Part: two\r\n\r\nslow body");

    LoopbackClient noEnd(static_cast<WORD>(service_.m_PortNumber));
    noEnd.Send("GET " + origin_.Url("/noend") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(noEnd.Receive(1000), "HTTP/1.0 200 OK\r\nX-Never: ending") << "sent on when the server closes";
}

TEST_F(ProxyTest, ASingleLabelNameIsCompletedByTheSearchOrder) {
    // Name look-ups stay inside the test: the dial-up manager forbids the system's look-up, and the
    // name cache knows the completed names.
    testing::FakeDialUpManager dialer;
    dialer.loaded = true;
    dialer.primary = true;
    dialer.states.someAutoConnect = true;
    // A reverse look-up of the browser's address may still add to the cache after the test has
    // uninstalled it, so the cache outlives the test.
    static NeverDestroyed<testing::RecordingNameCache> cache;
    testing::RecordingNameCache& names = cache.Get();
    // 0x7F000001 is 127.0.0.1. This is the only name with an address, so "intranet.nowhere.test"
    // fails and the search has to move on to the next format.
    names.addresses["intranet.corp.test"] = 0x7F000001;
    SetDialUpManager(&dialer);
    SetSocketNameCache(&names);
    struct Case {
        std::vector<std::string> formats;
        std::string location;
    };
    const Case cases[] = {
        {{"%s.nowhere.test", "%s.corp.test"}, "http://intranet.corp.test"},
        {{"%s.nowhere.test", "HTTP://www.%s.test/%d%n%%"}, "HTTP://www.intranet.test/%d%n%"},
    };
    const WORD port = StartService();
    for (const Case& c : cases) {
        // Formats left by the previous case would otherwise join the search; the values are
        // numbered from Format0.
        ConfigDeleteKey("Settings\\HTTPSearchOrder");
        for (std::size_t i = 0; i < c.formats.size(); ++i) {
            ConfigSetString("Settings\\HTTPSearchOrder", ("Format" + std::to_string(i)).c_str(),
                            c.formats[i].c_str());
        }
        LoopbackClient browser(port);
        browser.Send("GET http://intranet/some/path?q HTTP/1.0\r\n\r\n");
        EXPECT_EQ(browser.Receive(1000),
                  "HTTP/1.0 302 Moved Temporarily\r\nLocation: " + c.location + "\r\n\r\n");
        EXPECT_TRUE(browser.SeesEnd());
    }
    // The dialer lives on this function's stack, so the sessions must have ended before it is
    // detached and destroyed. TearDown would be too late for that.
    service_.Stop();
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
    SetSocketNameCache(nullptr);
    SetDialUpManager(nullptr);
    ConfigDeleteKey("Settings\\HTTPSearchOrder");
}

TEST_F(ProxyTest, HTTPSGoesThroughTheTunnel) {
    TLSServer tls;
    ASSERT_TRUE(tls.Ready());
    StartService();
    // -k accepts the self-signed certificate. The TLS handshake runs between curl and the server
    // through the tunnel, so a changed byte would make curl fail.
    ASSERT_EQ(Curl({"-k", "https://127.0.0.1:" + std::to_string(tls.Port()) + "/"}), 0);
    EXPECT_NE(Body().find("Ciphers"), std::string::npos) << Body();
    // The -D file starts with the proxy's answer to CONNECT, ahead of the header from inside the
    // tunnel. That answer is exactly 39 bytes long, blank line included.
    EXPECT_EQ(Header().substr(0, 39), "HTTP/1.0 200 Connection established\r\n\r\n");
}

TEST_F(ProxyTest, ATunnelToAnotherOwnAddressGoesToTheAddressTheBrowserUsed) {
    LoopbackClient browser(StartService());
    browser.Send("CONNECT 127.0.0.2:" + std::to_string(origin_.Port()) + " HTTP/1.0\r\n\r\n");
    // Reads just the 39 bytes of the proxy's answer, so that the next Receive starts with the
    // first byte from the tunnel.
    EXPECT_EQ(browser.Receive(39), "HTTP/1.0 200 Connection established\r\n\r\n");
    browser.Send("GET /status/201 HTTP/1.0\r\n\r\n");
    // The status line keeps its HTTP/1.1 here, whereas a reply to a plain proxy request is
    // rewritten to HTTP/1.0.
    EXPECT_EQ(browser.Receive(1000), "HTTP/1.1 201 Reason Phrase\r\nX-Origin: yes\r\n\r\nstatus body")
        << "the tunnel relays bytes unchanged";
    EXPECT_TRUE(WaitUntil([this] { return LogHas("possible security breach attempt - denied"); }));
}

TEST_F(ProxyTest, BytesSentWithTheConnectRequestReachTheTarget) {
    LoopbackClient browser(StartService());
    // Both requests leave in one send, so the proxy can have read the second before its connection
    // to the target exists. Those bytes must be kept and passed on once the tunnel stands.
    browser.Send("CONNECT 127.0.0.1:" + std::to_string(origin_.Port()) +
                 " HTTP/1.0\r\n\r\nGET /status/202 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(browser.Receive(1000),
              "HTTP/1.0 200 Connection established\r\n\r\nHTTP/1.1 202 Reason Phrase\r\nX-Origin: yes\r\n\r\n"
              "status body");
}

TEST_F(ProxyTest, LaterBodyBytesOfAnHTTPSURLForwardedAsHTTPAreRelayed) {
    LoopbackClient browser(StartService());
    browser.Send("POST https://127.0.0.1:" + std::to_string(origin_.Port()) +
                 "/echo HTTP/1.0\r\nContent-Length: 9\r\n\r\n");
    // Waiting for the header at the origin makes sure that the body, sent afterwards, can't travel
    // together with it.
    EXPECT_EQ(origin_.NextHead(), "POST /echo HTTP/1.0\r\nContent-Length: 9\r\n\r\n");
    browser.Send("late body");
    EXPECT_EQ(browser.Receive(1000), "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nlate body");
}

TEST_F(ProxyTest, AFailedConnectionIsAnsweredWithTheSocketErrorPage) {
    LoopbackClient browser(StartService());
    // Nothing listens on a port that was just found free, so the connection is refused at once and
    // no timeout is involved.
    browser.Send("GET http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(browser.Receive(1000).substr(0, 26), "HTTP/1.0 502 Bad Gateway\r\n");
    EXPECT_TRUE(WaitUntil(
        [this] { return LogHas("Caught socket exception in CWWWSession::HTTPProcessRequest() "); }));
}

TEST_F(ProxyTest, TheLocalWebServerRefusesPathsOutsideItsRootAndUnknownMethods) {
    service_.m_NonProxyRequestAction = CWWWSession::kNonProxyLocal;
    const WORD port = StartService();
    struct Case {
        std::string request;
        std::string statusLine;
    };
    // %2e, %2f and %5c stand for '.', '/' and '\\', so the refusals show that the path is judged
    // after decoding. The path of the DELETE request is harmless, which leaves the method as the
    // reason for the 501.
    const Case cases[] = {
        {"GET /a/../b HTTP/1.0", "HTTP/1.0 403 Request denied\r\n"},
        {"GET /a%2e%2e/b HTTP/1.0", "HTTP/1.0 403 Request denied\r\n"},
        {"GET /a%2f%2fb HTTP/1.0", "HTTP/1.0 403 Request denied\r\n"},
        {"GET /c:/b HTTP/1.0", "HTTP/1.0 403 Request denied\r\n"},
        {"GET /a/%5c%5cb HTTP/1.0", "HTTP/1.0 403 Request denied\r\n"},
        {"DELETE /b HTTP/1.0", "HTTP/1.0 501 Method not implemented\r\n"},
    };
    for (const Case& c : cases) {
        LoopbackClient browser(port);
        browser.Send(c.request + "\r\n\r\n");
        const std::string answer = browser.Receive(4096);
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.request;
    }
}

TEST_F(ProxyTest, TheOriginSeesNeitherTheProxyLogOnNorTheHeadersThatConnectionNames) {
    LoopbackClient browser(StartService());
    const std::string host = "127.0.0.1:" + std::to_string(origin_.Port());
    // Proxy-Authorization is meant for this proxy alone. X-Hop is an ordinary name that goes only
    // because the Connection header lists it, while Accept, which isn't listed, has to arrive.
    browser.Send("GET " + origin_.Url("/status/200") + " HTTP/1.1\r\nHost: " + host +
                 "\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\nConnection: X-Hop, close\r\n"
                 "X-Hop: private\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(origin_.NextHead(), "GET /status/200 HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n");
}

TEST_F(ProxyTest, RequestsThatTheNextServerWouldReadDifferentlyAreMalformed) {
    const WORD port = StartService();
    const std::string origin = std::to_string(origin_.Port());
    // After the URL without slashes come a bare CR inside a value, a space before the colon, a
    // folded line, a control character in the method, two Content-Length headers that disagree,
    // and two URLs without a host. The literal "G\x01" ends before "ET" because the escape would
    // otherwise take in the E as a further hexadecimal digit.
    const std::string cases[] = {
        // Read with two bytes skipped after "http:", this would go to 127.0.0.1 all the same.
        "GET http:xx127.0.0.1:" + origin + "/status/200 HTTP/1.0\r\n\r\n",
        "GET " + origin_.Url("/status/200") + " HTTP/1.0\r\nX-A: a\rGET /status/201 HTTP/1.0\r\n\r\n",
        "GET " + origin_.Url("/status/200") + " HTTP/1.0\r\nContent-Length : 5\r\n\r\n",
        "GET " + origin_.Url("/status/200") + " HTTP/1.0\r\nX-A: a\r\n folded\r\n\r\n",
        "G\x01"
        "ET " +
            origin_.Url("/status/200") + " HTTP/1.0\r\n\r\n",
        "POST " + origin_.Url("/echo") + " HTTP/1.0\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nabcd",
        // No host at all.
        "GET http:///status/200 HTTP/1.0\r\n\r\n",
        "GET http://:" + origin + "/status/200 HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(request);
        LoopbackClient browser(port);
        browser.Send(request);
        EXPECT_EQ(browser.Receive(4096).substr(0, 32), "HTTP/1.0 400 Malformed Request\r\n");
    }
    // One check after the loop covers all the cases, since a head from any of them would still be
    // waiting at the origin.
    EXPECT_EQ(origin_.NextHead(500), "") << "none of them reached the origin";
}

TEST_F(ProxyTest, OnlyTheRequestsOwnBodyFollowsItsHeader) {
    const WORD port = StartService();
    const std::string smuggled = "GET /status/201 HTTP/1.0\r\n\r\n";
    LoopbackClient get(port);
    // A GET without Content-Length has no body, so everything behind its blank line is dropped and
    // /echo reports a length of 0.
    get.Send("GET " + origin_.Url("/echo") + " HTTP/1.0\r\n\r\n" + smuggled);
    EXPECT_EQ(get.Receive(4096), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");

    LoopbackClient post(port);
    post.Send("POST " + origin_.Url("/echo") + " HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd" + smuggled);
    EXPECT_EQ(post.Receive(4096), "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd");

    // A body that comes after the header, in pieces, is cut at its declared length too.
    LoopbackClient late(port);
    late.Send("POST " + origin_.Url("/echo") + " HTTP/1.0\r\nContent-Length: 6\r\n\r\n");
    for (int head = 0; head < 3; ++head) {
        // The two requests above and this one have reached the origin.
        EXPECT_NE(origin_.NextHead(), "") << head;
    }
    late.Send("abc");
    // The pause keeps the two sends from being read as one piece. The second brings 31 bytes, of
    // which 3 complete the declared 6 and the other 28 must be dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    late.Send("def" + smuggled);
    EXPECT_EQ(late.Receive(4096), "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nabcdef");
    EXPECT_TRUE(WaitUntil([this] { return LogHas("bytes that followed the request"); }));
}

TEST_F(ProxyTest, ATunnelToLocalhostIsNoBreachAttempt) {
    const WORD port = StartService();
    LoopbackClient browser(port);
    browser.Send("CONNECT localhost:" + std::to_string(origin_.Port()) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(browser.Receive(39), "HTTP/1.0 200 Connection established\r\n\r\n");
    // A tunnel to another own address logs the line; only that one may.
    LoopbackClient other(port);
    other.Send("CONNECT 127.0.0.2:" + std::to_string(origin_.Port()) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(other.Receive(39), "HTTP/1.0 200 Connection established\r\n\r\n");
    const std::string breach = "possible security breach attempt - denied";
    // The count adds up over all polls and the loop after the pause, which works because LinesFor
    // doesn't return a line twice.
    int count = 0;
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& line : capture_.LinesFor(service_.GetLogFile())) {
            count += line.find(breach) != std::string::npos ? 1 : 0;
        }
        return count > 0;
    }));
    // Gives a second line, such as one from the localhost tunnel, time to appear; without the
    // pause the count could be 1 merely because it was taken early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& line : capture_.LinesFor(service_.GetLogFile())) {
        count += line.find(breach) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(count, 1);
}

// A name whose answers change from one look-up to the next, as a hostile name server's may.
class ChangingNameCache : public SocketNameCache {
  public:
    ChangingNameCache(std::string name, std::vector<DWORD> answers)
        : m_Name(std::move(name)), m_Answers(std::move(answers)) {}
    bool LookupName(DWORD, std::string&) override { return false; }
    bool LookupAddress(const std::string& name, DWORD& address) override {
        if (name != m_Name) {
            return false;
        }
        std::lock_guard lock(m_Mutex);
        // Each look-up takes the next answer and the last one repeats: with three answers,
        // look-ups 1 to 5 get answers 1, 2, 3, 3, 3. The list mustn't be empty, as size() - 1
        // would wrap around. The lock is needed because Asked() is called from the test while
        // sessions may still be looking names up.
        address = m_Answers[std::min(m_Asked++, m_Answers.size() - 1)];
        return true;
    }
    // Ignores new entries, so nothing the proxy stores can replace the prepared answers.
    void Add(const std::string&, DWORD) override {}
    std::size_t Asked() {
        std::lock_guard lock(m_Mutex);
        return m_Asked;
    }

  private:
    std::string m_Name;
    std::vector<DWORD> m_Answers;
    std::mutex m_Mutex;
    std::size_t m_Asked = 0;
};

TEST_F(ProxyTest, TheConnectionGoesToTheAddressThatWasJudged) {
    // Judged as 127.0.0.2, where nothing listens; a second look-up would lead into the proxy itself.
    ChangingNameCache names("changing.test", {0x7F000002, 0x7F000002, 0x7F000001});
    SetSocketNameCache(&names);
    const WORD port = StartService();
    LoopbackClient browser(port);
    browser.Send("GET http://changing.test:" + std::to_string(port) + "/x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(browser.Receive(1000).substr(0, 26), "HTTP/1.0 502 Bad Gateway\r\n");
    EXPECT_EQ(names.Asked(), 1u);
    // The name cache is a local variable, so the sessions have to end before it is detached and
    // goes away.
    service_.Stop();
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
    SetSocketNameCache(nullptr);
}

class UpstreamProxyTest : public ProxyTest, public ::testing::WithParamInterface<ProxyProcess::Kind> {};

TEST_P(UpstreamProxyTest, HTTPAndHTTPSGoThroughTheUpstreamProxy) {
    ProxyProcess upstream(GetParam());
    // A proxy that isn't installed skips the test, while one that is installed but doesn't come up
    // fails it below, with its log.
    if (upstream.Program().empty()) {
        GTEST_SKIP() << "the proxy is not installed";
    }
    ASSERT_TRUE(upstream.Ready()) << upstream.Log();
    TLSServer tls;
    ASSERT_TRUE(tls.Ready());
    UseUpstreamProxy(CTCPService::kConnectUpstreamProxy, upstream.Port());
    StartService();
    ASSERT_EQ(Curl({origin_.Url("/size/100000")}), 0) << upstream.Log();
    EXPECT_TRUE(Body() == BodyOf(100000));
    EXPECT_EQ(Header().substr(0, 17), "HTTP/1.0 200 OK\r\n");
    std::ofstream(folder_.File("upload"), std::ios::binary) << BodyOf(300000);
    ASSERT_EQ(Curl({"-H", "Expect:", "--data-binary", "@" + folder_.File("upload"), origin_.Url("/echo")}),
              0);
    EXPECT_TRUE(Body() == BodyOf(300000));

    ASSERT_EQ(Curl({"-k", "https://127.0.0.1:" + std::to_string(tls.Port()) + "/"}), 0) << upstream.Log();
    EXPECT_NE(Body().find("Ciphers"), std::string::npos);
    // Only the first 13 bytes are compared, because the reason phrase is up to the upstream proxy.
    EXPECT_EQ(Header().substr(0, 13), "HTTP/1.0 200 ") << "the upstream proxy's own status line, as HTTP/1.0";
}

TEST_P(UpstreamProxyTest, ACONNECTTunnelOfTheUpstreamProxyCarriesTheRequest) {
    ProxyProcess upstream(GetParam());
    if (upstream.Program().empty()) {
        GTEST_SKIP() << "the proxy is not installed";
    }
    ASSERT_TRUE(upstream.Ready()) << upstream.Log();
    UseUpstreamProxy(CTCPService::kConnectHTTPTunnel, upstream.Port());
    StartService();
    ASSERT_EQ(Curl({origin_.Url("/size/50000")}), 0) << upstream.Log();
    EXPECT_TRUE(Body() == BodyOf(50000));
    // The origin gets a path and not a full URL: inside the tunnel the request is written as for a
    // direct connection.
    EXPECT_EQ(origin_.NextHead().substr(0, 24), "GET /size/50000 HTTP/1.0");
}

INSTANTIATE_TEST_SUITE_P(Proxies, UpstreamProxyTest,
                         ::testing::Values(ProxyProcess::Kind::kTinyproxy, ProxyProcess::Kind::kSquid),
                         [](const auto& info) {
                             // The name becomes part of the test's name, which may hold only
                             // letters, digits and underscores.
                             return info.param == ProxyProcess::Kind::kTinyproxy ? "tinyproxy" : "squid";
                         });

TEST_F(ProxyTest, ABrowserThatLeavesInTheMiddleOfALargeDownloadEndsTheSession) {
    LoopbackClient browser(StartService());
    browser.Send("GET " + origin_.Url("/stream") + " HTTP/1.0\r\n\r\n");
    // Exactly 200000 bytes are taken from a longer stream, so the origin is still sending when the
    // browser closes.
    EXPECT_EQ(browser.Receive(200000).size(), 200000u);
    browser.Close();
    // Checked before TearDown calls Stop, so the session must have ended because of the lost
    // browser and not because the service was stopped.
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; })) << "the session has ended";
}

}  // namespace
}  // namespace kelvane::test
