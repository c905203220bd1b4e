// The SOCKS proxy end to end, all on 127.0.0.1: curl speaks SOCKS 4 and 5 to an in-process SOCKS
// service for a python origin server, and plain clients check the replies byte for byte.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/machine.h"
#include "engine/session.h"
#include "foundation/config_store.h"
#include "policy/recipient.h"
#include "policy/user.h"
#include "proxies/socks_service.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/loopback_datagram.h"
#include "tests/support/origin_server.h"
#include "tests/support/upstream_peers.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// This has to be the body the origin serves for /size/N. 251 is prime, so the pattern does not
// line up with blocks of a power of two: 2048 % 251 is 40, and a lost or repeated block of 2048
// bytes would shift all that follows.
std::string BodyOf(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>(i % 251);
    }
    return body;
}

// The bytes of `values`, as a string.
std::string Wire(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) {
        // Appends byte by byte, which keeps zeros that a plain string literal would end at. The
        // cast keeps the low eight bits, so 255 becomes the byte 0xFF.
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// High byte first, as the protocol sends it: 8080 gives 0x1F, 0x90.
std::string Port(WORD port) {
    return Wire({port >> 8, port & 0xFF});
}

// Just the first four bytes of a ten-byte reply. The bound address and port behind them differ
// from run to run, so the tests read those separately.
const std::string kSOCKS5Granted = Wire({5, 0, 0, 1});
const std::string kLoopback = Wire({127, 0, 0, 1});
// The whole reply to a SOCKS 4 CONNECT, with port and address left zero. A granted BIND fills
// these fields, which is why BoundPort compares just the first two bytes.
const std::string kSOCKS4Granted = Wire({0, 90, 0, 0, 0, 0, 0, 0});
const std::string kSOCKS4Refused = Wire({0, 91, 0, 0, 0, 0, 0, 0});

// A failure reply has the full ten bytes too, as address type 1 with a zero address and port, so a
// client can read it like a grant.
std::string SOCKS5Failure(int code) {
    return Wire({5, code, 0, 1, 0, 0, 0, 0, 0, 0});
}

// Runs a real service in the test process. A test sets the service's options and accounts first,
// then calls StartService, then talks to the port that returns. The helpers come in two kinds:
// Curl drives a real client for whole transfers, while SOCKS5Client, BindClient and Associate
// bring a raw connection to a given step so the test can check the bytes after it.
class SOCKSProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 means that the origin did not start. A fatal failure in SetUp skips the test
        // body, while TearDown still runs.
        ASSERT_NE(origin_.Port(), 0);
        // The log directory has to be set before OpenLogFile, so that the log lands in the test's
        // temporary folder.
        ConfigSetString("Settings", "LogFileDirectory", folder_.Path().c_str());
        service_.m_LogOptions =
            kServiceLogRefused | kServiceLogRequested | kServiceLogError | kServiceLogDebug;
        service_.OpenLogFile();
        auto everyone = std::make_unique<CRecipient>();
        // The pointer is taken before the move hands the recipient over to the access rights. It
        // serves to change the recipient later and does not own it.
        recipient_ = everyone.get();
        service_.m_AccessRights.AddRecipient(std::move(everyone));
        service_.m_BindingOption = CService::kBindSpecific;
        service_.m_SpecificBinding = "127.0.0.1";
        // Port 0 lets the system choose a free port. Once the service has started, m_PortNumber
        // holds the chosen one.
        service_.m_PortNumber = 0;
    }
    // The accounts are removed after the last machine is gone, so no session is still running for
    // a user being deleted. A session that does not end fails the test here, whatever the test
    // itself checked.
    void TearDown() override {
        service_.Stop();
        EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; })) << "every session has ended";
        CGroupMemberDatabase& accounts = theEngine.UserDatabase();
        for (const auto& name : accounts_) {
            accounts.RemoveAccount(name);
        }
    }
    WORD StartService() {
        service_.Start();
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(service_.GetState(), CService::kStarted);
        return ServicePort();
    }
    WORD ServicePort() const { return static_cast<WORD>(service_.m_PortNumber); }
    // Only the service's own recipient decides: the engine's default right grants level 0.
    void AskForLevelOne() {
        service_.m_AccessRights.SetIncludeDefaultRights(0);
        // Level 0 is what a client has before it logs on, so this shuts it out until a log-on
        // lifts it to 1.
        recipient_->m_MinimumSecurityLevel = 1;
    }
    // A right that asks for level 1 and lets SOCKS 5 clients log on for it.
    void AskForLogOn() {
        AskForLevelOne();
        service_.m_UseRFC1929 = 1;
    }
    void AddUser(const std::string& name, const std::string& password, bool enabled = true) {
        auto user = std::make_unique<CUser>(name, "", password, "");
        // Set before the account moves into the database, after which this pointer is empty.
        user->m_AccountEnabled = enabled ? 1 : 0;
        theEngine.UserDatabase().RemoveAccount(name);
        ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::move(user)));
        accounts_.push_back(name);
    }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(origin_.Port()) + path;
    }
    // curl through the service with `proxyOption` (--socks4, --socks5 ...); the body goes to "body".
    int Curl(const std::string& proxyOption, const std::string& url, std::vector<std::string> more = {}) {
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-s",
                                         "-S",
                                         "--max-time",
                                         "60",
                                         proxyOption,
                                         "127.0.0.1:" + std::to_string(ServicePort()),
                                         "-o",
                                         folder_.File("body")};
        // Extra options go in front of the URL, which stays the last argument.
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(url);
        // Without this, a transfer that failed or wrote nothing could pass with the body of the
        // run before. Body() reads a missing file as an empty string, which also fits a transfer
        // of size 0.
        std::remove(folder_.File("body").c_str());
        return RunProgram(argv, 60000);
    }
    std::string Body() {
        std::ifstream file(folder_.File("body"), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Lines are gathered in lines_ over the calls, so a line picked up while looking for one text
    // is still there when a later call looks for another.
    bool LogHas(const std::string& part) {
        for (const auto& line : capture_.LinesFor(service_.GetLogFile())) {
            lines_.push_back(line);
        }
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // A SOCKS 5 client past method 0.
    std::unique_ptr<LoopbackClient> SOCKS5Client() {
        auto client = std::make_unique<LoopbackClient>(ServicePort());
        // Offers method 0 alone, so this helper suits tests whose service grants access without a
        // log-on.
        client->Send(Wire({5, 1, 0}));
        EXPECT_EQ(client->Receive(2), Wire({5, 0}));
        return client;
    }
    std::string ConnectRequest(const std::string& address, WORD port) const {
        return Wire({5, 1, 0, 1}) + address + Port(port);
    }
    std::string NameRequest(const std::string& name, WORD port) const {
        // The name's length goes out as one byte, so a name can have at most 255 characters.
        return Wire({5, 1, 0, 3, static_cast<int>(name.size())}) + name + Port(port);
    }
    // The user and level of the machine of 127.0.0.1.
    static std::string MachineUser() {
        // The lock is held until the result has been built, since the machine pointer is good just
        // that long. An empty result means the client has no open session, because the machine
        // goes with its last one.
        std::lock_guard lock(theEngine.Machines());
        const CMachine* machine = theEngine.Machines().Lookup("127.0.0.1");
        return machine == nullptr ? ""
                                  : machine->GetUserName() + " " + std::to_string(machine->GetLogonLevel());
    }
    // A BIND request for a peer at `address` (four bytes), by `version`.
    std::unique_ptr<LoopbackClient> BindClient(int version, const std::string& address) {
        // SOCKS 4 has no greeting, so its request is the first thing sent. In both versions the
        // reply is left for the test to read. Port 1234 is the peer's port as the client names it;
        // the test's peers connect from other ports, so the address is what has to fit.
        if (version == 4) {
            auto client = std::make_unique<LoopbackClient>(ServicePort());
            client->Send(Wire({4, 2}) + Port(1234) + address + Wire({'u', 0}));
            return client;
        }
        auto client = SOCKS5Client();
        client->Send(Wire({5, 2, 0, 1}) + address + Port(1234));
        return client;
    }
    // The BND.PORT of a granted reply of `version`; 0 when the reply is not a grant.
    static WORD BoundPort(int version, const std::string& reply) {
        // SOCKS 4 puts the port before the address, at bytes 2 and 3; SOCKS 5 puts it last, at
        // bytes 8 and 9.
        const std::size_t at = version == 4 ? 2 : 8;
        const std::string granted = version == 4 ? Wire({0, 90}) : kSOCKS5Granted;
        if (reply.size() != (version == 4 ? 8u : 10u) || reply.compare(0, granted.size(), granted) != 0) {
            return 0;
        }
        // The casts to BYTE keep a byte such as 0x90 from turning negative where char is signed.
        // 0x1F and 0x90 give 0x1F00 | 0x90 = 8080.
        return static_cast<WORD>(static_cast<BYTE>(reply[at]) << 8 | static_cast<BYTE>(reply[at + 1]));
    }
    // The address starts at byte 4 in both versions, behind the port in SOCKS 4 and behind the
    // fixed fields in SOCKS 5. substr throws on a reply shorter than that, so the reply has to
    // have arrived.
    static std::string BoundAddress(const std::string& reply) { return reply.substr(4, 4); }
    // A UDP association for `client`; the relay port, 0 when not granted.
    WORD Associate(LoopbackClient& client, WORD clientPort) {
        // clientPort is the port the client says it will send from; 0 leaves it open, and the
        // first datagram settles it.
        client.Send(Wire({5, 3, 0, 1}) + kLoopback + Port(clientPort));
        const std::string reply = client.Receive(10);
        EXPECT_EQ(reply.substr(0, 8), kSOCKS5Granted + kLoopback) << "the client connection's local address";
        return BoundPort(5, reply);
    }
    // The header has the same form in both directions. In what the client sends, the port is the
    // destination's; in what it receives, the sender's.
    static std::string Datagram(WORD port, const std::string& data) {
        return Wire({0, 0, 0, 1}) + kLoopback + Port(port) + data;
    }
    // HTTP/1.0 without keep-alive lets the connection end with the reply, so a Receive for far
    // more bytes than the body returns at that end.
    std::string Get(const std::string& path) const { return "GET " + path + " HTTP/1.0\r\n\r\n"; }

    // Members are destroyed in reverse order, so the service goes before the origin, the log
    // capture and the folder it works with.
    TempFolder folder_;
    LogCapture capture_;
    Origin origin_;
    CSOCKSService service_;
    CRecipient* recipient_ = nullptr;
    std::vector<std::string> accounts_;
    std::vector<std::string> lines_;
};

TEST_F(SOCKSProxyTest, CurlBodiesArriveUnchangedThroughEveryVersion) {
    StartService();
    for (const char* option : {"--socks4", "--socks5", "--socks5-hostname"}) {
        // 2047, 2048 and 2049 put the end of the body just before, on and just after a round block
        // size. Size 0 has to end cleanly with nothing to write, and 10ul << 20 is 10 MiB, which
        // takes many reads.
        for (std::size_t size : {0ul, 1ul, 2047ul, 2048ul, 2049ul, 100000ul, 10ul << 20}) {
            ASSERT_EQ(Curl(option, Url("/size/" + std::to_string(size))), 0) << option << " " << size;
            // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both bodies on failure,
            // up to 10 MiB each.
            EXPECT_TRUE(Body() == BodyOf(size)) << option << " " << size;
        }
    }
    // The proxy resolves the name: "localhost" is 127.0.0.1, the address the client used.
    ASSERT_EQ(Curl("--socks5-hostname", Url("/size/5000", "localhost")), 0);
    EXPECT_TRUE(Body() == BodyOf(5000));
    // The name in the log shows that it reached the proxy unresolved.
    EXPECT_TRUE(LogHas("SOCKS5 Connect localhost:" + std::to_string(origin_.Port())));
}

TEST_F(SOCKSProxyTest, TheSOCKS4aFormIsRefusedWithoutAConnect) {
    StartService();
    EXPECT_NE(Curl("--socks4a", Url("/size/10")), 0);
    LoopbackClient client(ServicePort());
    client.Send(Wire({4, 1}) + Port(origin_.Port()) + Wire({0, 0, 0, 1, 'u', 0}) + "127.0.0.1" + Wire({0}));
    EXPECT_EQ(client.Receive(8), kSOCKS4Refused);
    EXPECT_TRUE(client.SeesEnd());
    EXPECT_EQ(origin_.NextHead(300), "") << "the origin was never reached";
}

TEST_F(SOCKSProxyTest, RepliesTableForRefusedRequests) {
    const WORD closed = FreeLoopbackPort();
    StartService();
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"address type 4", Wire({5, 1, 0, 4}) + std::string(16, '\1') + Port(80), SOCKS5Failure(8)},
        {"command 9", Wire({5, 9, 0, 1}) + kLoopback + Port(origin_.Port()), SOCKS5Failure(7)},
        {"closed port", ConnectRequest(kLoopback, closed), SOCKS5Failure(1)},
        {"another own address", ConnectRequest(Wire({127, 0, 0, 2}), origin_.Port()), SOCKS5Failure(5)},
        {"another own address by name", NameRequest("127.2", origin_.Port()), SOCKS5Failure(5)},
        {"an unknown name", NameRequest("no-such-host.invalid", origin_.Port()), SOCKS5Failure(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = SOCKS5Client();
        client->Send(c.request);
        EXPECT_EQ(client->Receive(10), c.reply);
        EXPECT_TRUE(client->SeesEnd());
    }
    EXPECT_TRUE(LogHas("Unsupported or invalid address type (4) in SOCKS5 request - terminating"));
    EXPECT_TRUE(LogHas("Unsupported or invalid command (9) in SOCKS5 request - terminating"));
    EXPECT_TRUE(LogHas("Caught socket exception in CSOCKSSession::OnRead()"));

    // SOCKS 4 has one refusal for both cases, where SOCKS 5 tells a failed connect (1) from a
    // forbidden address (5).
    LoopbackClient socks4(ServicePort());
    socks4.Send(Wire({4, 1}) + Port(closed) + kLoopback + Wire({0}));
    EXPECT_EQ(socks4.Receive(8), kSOCKS4Refused);
    LoopbackClient socks4Own(ServicePort());
    // The last 0 ends an empty user id. Without it the request would still be incomplete.
    socks4Own.Send(Wire({4, 1}) + Port(origin_.Port()) + Wire({127, 0, 0, 2, 0}));
    EXPECT_EQ(socks4Own.Receive(8), kSOCKS4Refused);
}

TEST_F(SOCKSProxyTest, TheSOCKS4UserIdMayComeInASecondSegment) {
    StartService();
    LoopbackClient client(ServicePort());
    // All eight fixed bytes but no user id. The proxy has to keep them and wait, since the request
    // ends at the NUL.
    client.Send(Wire({4, 1}) + Port(origin_.Port()) + kLoopback);
    // The pause makes it likely that the two sends arrive as separate reads.
    std::this_thread::sleep_for(300ms);
    client.Send(Wire({'u', 's', 'e', 'r', 0}));
    EXPECT_EQ(client.Receive(8), kSOCKS4Granted);
    client.Send(Get("/size/3000"));
    // The whole head is compared, so a single byte of the user id passed on to the origin would
    // show.
    EXPECT_EQ(origin_.NextHead(), Get("/size/3000")) << "the user id is never relayed";
    const std::string reply = client.Receive(100000);
    EXPECT_NE(reply.find(BodyOf(3000)), std::string::npos);
}

TEST_F(SOCKSProxyTest, ASOCKS4ClientWithoutUserIdIsDroppedAfterAboutOneAndAHalfSeconds) {
    StartService();
    LoopbackClient client(ServicePort());
    // The clock starts before the send, so the time measured cannot come out shorter than the
    // proxy's own wait.
    const auto start = std::chrono::steady_clock::now();
    client.Send(Wire({4, 1}) + Port(origin_.Port()) + kLoopback);
    EXPECT_EQ(client.Receive(8), "") << "no reply";
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound sits just under 1.5 seconds. The upper one leaves three seconds of slack for
    // a busy machine.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 4500ms);
    EXPECT_TRUE(WaitUntil([&] { return LogHas("SOCKS4 Session did not send password - terminating"); }));
}

TEST_F(SOCKSProxyTest, SplitAndPipelinedMessagesAreCollected) {
    StartService();
    // Offers method 1 before method 0. The answer has to pick 0, so the proxy looks through the
    // list and does not stop at its first entry.
    const std::string greeting = Wire({5, 2, 1, 0});
    const std::string request = ConnectRequest(kLoopback, origin_.Port());
    const std::string get = Get("/size/100");
    // A byte at a time.
    {
        LoopbackClient client(ServicePort());
        // Each byte is followed by a pause, so the proxy has to collect a message from many reads
        // and answer once it is whole.
        for (char byte : greeting) {
            client.Send(std::string(1, byte));
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(client.Receive(2), Wire({5, 0}));
        for (char byte : request) {
            client.Send(std::string(1, byte));
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(client.Receive(4), kSOCKS5Granted);
        EXPECT_EQ(client.Receive(6).size(), 6u);
        client.Send(get);
        EXPECT_NE(client.Receive(100000).find(BodyOf(100)), std::string::npos);
        EXPECT_EQ(origin_.NextHead(), get);
    }
    // All three in one segment: the greeting's answer, the request's, then the origin's.
    {
        LoopbackClient client(ServicePort());
        // The proxy has to take each message off the front of what it has read and keep the rest
        // for the next step. Bytes dropped after the greeting would lose the request, and bytes
        // dropped after the request would leave the origin without its GET.
        client.Send(greeting + request + get);
        EXPECT_EQ(client.Receive(2), Wire({5, 0}));
        EXPECT_EQ(client.Receive(4), kSOCKS5Granted);
        const std::string bound = client.Receive(6);
        EXPECT_EQ(bound.substr(0, 4), kLoopback) << "the server connection's local address";
        EXPECT_NE(client.Receive(100000).find(BodyOf(100)), std::string::npos);
        EXPECT_EQ(origin_.NextHead(), get);
    }
    // SOCKS 4 request and first data in one segment.
    {
        LoopbackClient client(ServicePort());
        // The GET behind the NUL belongs to the server, so it has to be held until the connection
        // stands and then sent on.
        client.Send(Wire({4, 1}) + Port(origin_.Port()) + kLoopback + Wire({0}) + get);
        EXPECT_EQ(client.Receive(8), kSOCKS4Granted);
        EXPECT_NE(client.Receive(100000).find(BodyOf(100)), std::string::npos);
        EXPECT_EQ(origin_.NextHead(), get);
    }
}

TEST_F(SOCKSProxyTest, DataQueuedOnAClosingClientReachesTheServer) {
    StartService();
    auto client = SOCKS5Client();
    client->Send(ConnectRequest(kLoopback, origin_.Port()));
    EXPECT_EQ(client->Receive(10).substr(0, 4), kSOCKS5Granted);
    // Padded to more than 6000 bytes, so that part of the request can still be waiting in the
    // proxy when the client's end of stream arrives.
    const std::string get = "GET /size/10 HTTP/1.0\r\nX-Padding: " + std::string(6000, 'p') + "\r\n\r\n";
    // The client stops sending right after this, and the origin still has to get the whole head.
    // Ending the session at the first sign of the close would cut it short.
    client->Send(get);
    ::shutdown(client->Fd(), SHUT_WR);
    EXPECT_EQ(origin_.NextHead(), get);
}

TEST_F(SOCKSProxyTest, MessagesLeftUnfinishedAtTheClientsEndGetTheirStepsRefusal) {
    StartService();
    struct Case {
        const char* what;
        bool greeted;
        std::string sent;
        std::string reply;
    };
    // The reply depends on the step the session has reached: the greeting is refused with method
    // 255, a SOCKS 5 request with failure 1 and a SOCKS 4 request with code 91.
    const Case cases[] = {
        {"NMETHODS past the bytes", false, Wire({5, 3, 0}), Wire({5, 255})},
        {"a domain's length past the bytes", true, Wire({5, 1, 0, 3, 200, 'a', 'b'}), SOCKS5Failure(1)},
        {"a SOCKS 4 request cut short", false, Wire({4, 1, 0}), kSOCKS4Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LoopbackClient> client =
            c.greeted ? SOCKS5Client() : std::make_unique<LoopbackClient>(ServicePort());
        // After this, just the sending half is shut down, so the client can still read the
        // refusal.
        client->Send(c.sent);
        ::shutdown(client->Fd(), SHUT_WR);
        EXPECT_EQ(client->Receive(c.reply.size()), c.reply);
        EXPECT_TRUE(client->SeesEnd());
    }
}

TEST_F(SOCKSProxyTest, AFirstByteOtherThanFourOrFiveGetsNoAnswer) {
    // A service without an idle time-out ends such a session at once.
    service_.m_TimeOutSessions = 0;
    StartService();
    LoopbackClient browser(ServicePort());
    // The first byte is "G", which is no SOCKS version.
    browser.Send(Get("/"));
    EXPECT_TRUE(browser.SeesEnd());
    // The service is stopped before its time-out settings change, and the new start takes them up.
    service_.Stop();

    // Otherwise the idle time-out ends it.
    service_.m_TimeOutSessions = 1;
    service_.m_SessionTimeout = 2;
    StartService();
    LoopbackClient waiting(ServicePort());
    // One second is shorter than the session's idle limit of two, so this read has to run out
    // while the connection is still open.
    timeval wait{1, 0};
    ::setsockopt(waiting.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    waiting.Send(Get("/"));
    char byte = 0;
    // recv gives a negative result with EAGAIN when the wait runs out; 0 would mean that the proxy
    // had closed the connection.
    EXPECT_LT(::recv(waiting.Fd(), &byte, 1, 0), 0) << "still open, without an answer";
    EXPECT_EQ(errno, EAGAIN);
    // With the second already spent in recv, the session has now been idle for about 3.5 seconds,
    // well over its limit of 2.
    std::this_thread::sleep_for(2500ms);
    // The idle check is part of the engine's tick. Running it directly spares the test the wait
    // for the next regular one, and it has to run on the engine's thread.
    OnEngineThread([] { theEngine.TickMachines(); });
    EXPECT_TRUE(waiting.SeesEnd());
}

TEST_F(SOCKSProxyTest, CurlLogsOnWithUserNameAndPassword) {
    AskForLogOn();
    AddUser("alice", "secret");
    // Carol's password below is right, so the disabled account is the one reason for her refusal.
    AddUser("carol", "pw", false);
    AddUser("nopass", "");
    StartService();
    const std::string url = Url("/size/4000");
    // The failures come before the success, because a good log-on changes the user of the client's
    // machine and could carry over to a client that connects soon after.
    EXPECT_NE(Curl("--socks5", url, {"--proxy-user", "alice:wrong"}), 0);
    EXPECT_NE(Curl("--socks5", url, {"--proxy-user", "carol:pw"}), 0) << "a disabled account";
    EXPECT_NE(Curl("--socks5", url, {"--proxy-user", "nopass:"}), 0) << "an empty password";
    EXPECT_NE(Curl("--socks5", url), 0) << "no log-on where one is needed";
    ASSERT_EQ(Curl("--socks5", url, {"--proxy-user", "alice:secret"}), 0);
    EXPECT_TRUE(Body() == BodyOf(4000));
    // Checked after the good log-on, so the lines gathered cover attempts that carried the
    // password.
    EXPECT_FALSE(LogHas("secret"));
}

TEST_F(SOCKSProxyTest, RawLogOnExchanges) {
    AskForLogOn();
    AddUser("alice", "secret");
    AddUser("Guest", "guestpw");
    StartService();
    // Only method 0 where a log-on is needed.
    {
        LoopbackClient client(ServicePort());
        client.Send(Wire({5, 1, 0}));
        // The answer 255 says that no offered method will do, and a complete failure reply follows
        // it before the connection closes.
        EXPECT_EQ(client.Receive(2), Wire({5, 255}));
        EXPECT_EQ(client.Receive(10), SOCKS5Failure(2));
        EXPECT_TRUE(client.SeesEnd());
    }
    // A wrong password.
    {
        LoopbackClient client(ServicePort());
        client.Send(Wire({5, 1, 2}));
        EXPECT_EQ(client.Receive(2), Wire({5, 2}));
        client.Send(Wire({1, 5}) + "alice" + Wire({5}) + "wrong");
        // The log-on gets its own two-byte answer first, where a second byte other than 0 means
        // failure; the ten-byte reply comes after it.
        EXPECT_EQ(client.Receive(2), Wire({1, 1}));
        EXPECT_EQ(client.Receive(10), SOCKS5Failure(2));
    }
    // A log-on message whose length passes the bytes sent, then the client stops sending.
    {
        LoopbackClient client(ServicePort());
        client.Send(Wire({5, 1, 2}));
        EXPECT_EQ(client.Receive(2), Wire({5, 2}));
        client.Send(Wire({1, 5}) + "ali");
        ::shutdown(client.Fd(), SHUT_WR);
        EXPECT_EQ(client.Receive(2), Wire({1, 1}));
        EXPECT_EQ(client.Receive(10), SOCKS5Failure(2));
        EXPECT_TRUE(client.SeesEnd());
    }
    // The guest account logs on, but the machine's user stays and its level is too low. A client
    // waiting in its greeting keeps the machine meanwhile.
    LoopbackClient keeper(ServicePort());
    // The keeper has to be registered before the next client comes and goes. Otherwise the machine
    // could end with that client, and MachineUser would return an empty string.
    ASSERT_TRUE(WaitUntil([] { return MachineCount() == 1; }));
    {
        LoopbackClient client(ServicePort());
        client.Send(Wire({5, 1, 2}));
        EXPECT_EQ(client.Receive(2), Wire({5, 2}));
        client.Send(Wire({1, 5}) + "Guest" + Wire({7}) + "guestpw");
        // The failure reply comes at once here, without the two-byte log-on answer that a wrong
        // password gets.
        EXPECT_EQ(client.Receive(10), SOCKS5Failure(2));
    }
    EXPECT_EQ(MachineUser(), "Guest 0");
    // The right log-on, split over two segments, and the request behind it in the second.
    {
        LoopbackClient client(ServicePort());
        client.Send(Wire({5, 1, 2}));
        EXPECT_EQ(client.Receive(2), Wire({5, 2}));
        client.Send(Wire({1, 5}) + "ali");
        std::this_thread::sleep_for(100ms);
        // This segment finishes the name, brings the password and already holds the request. What
        // lies behind the log-on message has to be kept for the next step.
        client.Send("ce" + Wire({6}) + "secret" + ConnectRequest(kLoopback, origin_.Port()));
        EXPECT_EQ(client.Receive(2), Wire({1, 0}));
        EXPECT_EQ(client.Receive(10).substr(0, 4), kSOCKS5Granted);
        client.Send(Get("/size/50"));
        EXPECT_NE(client.Receive(100000).find(BodyOf(50)), std::string::npos);
    }
    // The keeper's connection is still open, so the machine is there to be asked although the
    // client above has gone.
    EXPECT_EQ(MachineUser(), "alice 1") << "the machine's user is the one who logged on";
}

TEST_F(SOCKSProxyTest, AClientOfferingOnlyTheLogOnGetsItFromALoggedOnMachine) {
    // The right asks for nothing the machine lacks, so method 0 would do; but the client did not
    // offer it.
    service_.m_UseRFC1929 = 1;
    AddUser("alice", "secret");
    StartService();
    LoopbackClient client(ServicePort());
    client.Send(Wire({5, 1, 2}));
    EXPECT_EQ(client.Receive(2), Wire({5, 2}));
    client.Send(Wire({1, 5}) + "alice" + Wire({6}) + "secret");
    EXPECT_EQ(client.Receive(2), Wire({1, 0}));
    client.Send(ConnectRequest(kLoopback, origin_.Port()));
    EXPECT_EQ(client.Receive(10).substr(0, 4), kSOCKS5Granted);
}

// With the log-on switched off there is no way for the client to reach level 1, so the session is
// refused as soon as it connects. Nothing has told the proxy the version yet; the refusal goes out
// in SOCKS 5 form.
TEST_F(SOCKSProxyTest, WithoutTheLogOnALowLevelClientIsRefusedBeforeItSpeaks) {
    AskForLevelOne();
    StartService();
    LoopbackClient client(ServicePort());
    EXPECT_EQ(client.Receive(10), SOCKS5Failure(2));
    EXPECT_TRUE(client.SeesEnd());
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// A BIND gives two replies. The first names the port where the proxy listens, and the second
// follows once the peer has connected. From then on the connection relays like a CONNECT.
TEST_F(SOCKSProxyTest, BindRelaysBothWaysForAPeerFromTheNamedHost) {
    StartService();
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        auto client = BindClient(version, kLoopback);
        const std::string first = client->Receive(version == 4 ? 8 : 10);
        // BoundPort gives 0 for anything but a grant of the right length, so the assertion below
        // also covers a reply that is short or refused.
        const WORD port = BoundPort(version, first);
        ASSERT_NE(port, 0) << "the first reply grants";
        EXPECT_EQ(BoundAddress(first), kLoopback) << "the interface towards the peer";
        // Bytes the client sends before the peer connects wait for it.
        client->Send("early ");
        LoopbackClient peer(port);
        ASSERT_TRUE(peer.Connected());
        const std::string second = client->Receive(version == 4 ? 8 : 10);
        // The second reply has the same port as the first, because an accepted connection keeps
        // its listener's port.
        EXPECT_EQ(BoundPort(version, second), port) << "the accepted connection's local port";
        EXPECT_EQ(BoundAddress(second), kLoopback);
        // Checked before anything else is sent, so the bytes that waited have to arrive first and
        // in order.
        EXPECT_EQ(peer.Receive(6), "early ");
        client->Send("to peer");
        EXPECT_EQ(peer.Receive(7), "to peer");
        peer.Send("to client");
        EXPECT_EQ(client->Receive(9), "to client");
        // The peer's close ends the client's connection too, since nothing is left to relay to.
        peer.Close();
        EXPECT_TRUE(client->SeesEnd());
        const std::string prefix = version == 4 ? "SOCKS4" : "SOCKS5";
        // The log names the port from the request, 1234, and not the port the peer really came
        // from. The line is written on another thread, hence the wait.
        EXPECT_TRUE(WaitUntil([&] { return LogHas(prefix + " Bind 127.0.0.1:1234 - connected"); }));
    }
}

TEST_F(SOCKSProxyTest, BindEndsWithoutASecondReplyForAPeerFromAnotherHost) {
    StartService();
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        auto client = BindClient(version, kLoopback);
        const WORD port = BoundPort(version, client->Receive(version == 4 ? 8 : 10));
        ASSERT_NE(port, 0);
        LoopbackClient stranger(port, "127.0.0.2");
        // The system completes the connection before the proxy can look at the peer's address, so
        // the stranger does connect and is then dropped.
        ASSERT_TRUE(stranger.Connected());
        EXPECT_TRUE(stranger.SeesEnd());
        EXPECT_TRUE(client->SeesEnd()) << "no second reply; the session has ended";
        // Nobody listens any more.
        EXPECT_FALSE(LoopbackClient(port).Connected());
    }
}

TEST_F(SOCKSProxyTest, BindWithoutAnInterfaceTowardsThePeerIsRefusedWithCodeFourAndKept) {
    StartService();
    auto client = SOCKS5Client();
    // NameRequest builds a CONNECT. Replacing the byte at position 1 turns its command 1 into 2, a
    // BIND, and leaves the rest unchanged.
    client->Send(NameRequest("no-such-host.invalid", 1234).replace(1, 1, Wire({2})));
    EXPECT_EQ(client->Receive(10), SOCKS5Failure(4));
    EXPECT_TRUE(WaitUntil(
        [&] { return LogHas("Could not obtain interface address for BIND to no-such-host.invalid:1234"); }));
    // Unlike the refusals above, this one does not close the connection.
    EXPECT_FALSE(client->SeesEnd()) << "the session stays until the client closes";
    client->Close();
    // Once the client has closed, the session has to go as well, and with it the machine.
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// The TCP connection carries no data here but keeps the association alive. The client wraps each
// datagram in a header that names the destination; the relay strips it on the way out and puts one
// naming the sender on the way back.
TEST_F(SOCKSProxyTest, UDPAssociateRelaysOnlyBetweenTheClientAndWhomItSentTo) {
    StartService();
    auto tcp = SOCKS5Client();
    LoopbackDatagram client;
    LoopbackDatagram echo;
    const WORD relay = Associate(*tcp, client.Port());
    ASSERT_NE(relay, 0);
    client.SendTo(relay, Datagram(echo.Port(), "hello"));
    WORD from = 0;
    // `from` receives the relay's port as the echo side sees it, which is where its answers have
    // to go.
    EXPECT_EQ(echo.Receive(&from), "hello") << "the header is taken off";
    echo.SendTo(from, "world");
    EXPECT_EQ(client.Receive(), Datagram(echo.Port(), "world")) << "the header names the answering host";
    // A socket the client never sent to, on the client's own address: dropped.
    LoopbackDatagram stranger;
    // The association was made for the port of `client`, so the same address with another port is
    // not enough.
    stranger.SendTo(relay, Datagram(echo.Port(), "intruder"));
    // Datagrams that name no destination, and the zero network: dropped, the session goes on.
    client.SendTo(relay, Wire({0, 0}));
    client.SendTo(relay, Wire({0, 0, 0, 4}) + std::string(16, '\1') + Port(echo.Port()) + "six");
    client.SendTo(relay, Wire({0, 0, 0, 3, 200, 'a'}));
    client.SendTo(relay, Wire({0, 0, 0, 1, 0, 0, 0, 5}) + Port(echo.Port()) + "zero");
    // Serves as a marker: if any datagram before it had led to an answer, that one would reach the
    // client first and fail the next check.
    echo.SendTo(from, "again");
    EXPECT_EQ(client.Receive(), Datagram(echo.Port(), "again")) << "nothing else came between";
    // A short wait is enough, because the marker has already come through behind the dropped
    // datagrams.
    echo.SetWait(300);
    EXPECT_EQ(echo.Receive(), "") << "nothing of the dropped datagrams was sent on";
    EXPECT_TRUE(WaitUntil([&] {
        return LogHas("SOCKS5 UDP datagram to 0.0.0.5:" + std::to_string(echo.Port()) +
                      " refused - dropping");
    }));
    EXPECT_TRUE(LogHas("SOCKS5 UDP Associate 127.0.0.1:" + std::to_string(client.Port())));
    // A fragment ends the association.
    client.SendTo(relay, Wire({0, 0, 1, 1}) + kLoopback + Port(echo.Port()) + "part");
    EXPECT_TRUE(tcp->SeesEnd());
}

TEST_F(SOCKSProxyTest, PySocksSendsADatagramThroughTheRelay) {
    StartService();
    LoopbackDatagram echo;
    // The answer has to come from a second thread, because RunProgram below blocks until the
    // Python client has finished, and that client waits for its echo.
    std::thread answer([&] {
        WORD from = 0;
        const std::string data = echo.Receive(&from);
        // A port of 0 means that no datagram came, so there is nobody to answer, and the client's
        // exit code then fails the test.
        if (from != 0) {
            echo.SendTo(from, data);
        }
    });
    // The distribution's interpreter, which has the distribution's PySocks.
    EXPECT_EQ(RunProgram({"/usr/bin/python3", KELVANE_SOCKS_UDP_CLIENT, std::to_string(ServicePort()),
                          std::to_string(echo.Port())},
                         30000),
              0);
    // The thread uses `echo` by reference, so it has to end before that goes out of scope.
    // Destroying a thread that was not joined would also end the whole process.
    answer.join();
}

TEST_F(SOCKSProxyTest, UDPAssociateLearnsTheClientPortFromItsFirstDatagramAndEndsWithTheConnection) {
    StartService();
    auto tcp = SOCKS5Client();
    LoopbackDatagram client;
    LoopbackDatagram echo;
    // Port 0 says that the client's port is not known yet; the source of the first datagram
    // becomes the client.
    const WORD relay = Associate(*tcp, 0);
    ASSERT_NE(relay, 0);
    client.SendTo(relay, Datagram(echo.Port(), "ping"));
    WORD from = 0;
    EXPECT_EQ(echo.Receive(&from), "ping");
    echo.SendTo(from, "pong");
    EXPECT_EQ(client.Receive(), Datagram(echo.Port(), "pong"));
    // Closing the TCP connection is what ends the association; UDP itself has no end to notice.
    tcp->Close();
    // The relay port is free again once the session has ended.
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] {
        // Binding to the relay's port fails as long as the relay still holds it. Each try closes
        // its own socket, so one probe does not block the next.
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(relay);
        const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(probe);
        return bound;
    }));
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// A listening socket at `address`:`port`; -1 when the port is taken there.
int ListenAt(const std::string& address, WORD port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    // A taken port makes bind fail, and the socket is closed so that a search over many addresses
    // does not pile up descriptors. On success the caller has to close the socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sessions of the machine of 127.0.0.1 by Id, with the kind of their class.
std::vector<std::pair<DWORD, std::string>> SessionsOfTheClient() {
    // The lock is held over the whole walk, and ids and names are copied out, so the result stays
    // good after the sessions change.
    std::lock_guard lock(theEngine.Machines());
    std::vector<std::pair<DWORD, std::string>> sessions;
    if (const CMachine* machine = theEngine.Machines().Lookup("127.0.0.1")) {
        for (DWORD id : machine->GetSessionIds()) {
            const CSession* session = machine->FindSession(id);
            // The cast gives null for any session that is not a WWW session, so "other" is what
            // the SOCKS session shows as before the hand-over.
            sessions.emplace_back(id, dynamic_cast<const CWWWSession*>(session) != nullptr ? "WWW" : "other");
        }
    }
    return sessions;
}

// The hand-over settings of the WWW session `id` of the machine of 127.0.0.1: the cache flag, the
// non-proxy action and port; -1s when there is none.
std::vector<long> HandOverSettingsOf(DWORD id) {
    std::lock_guard lock(theEngine.Machines());
    const CMachine* machine = theEngine.Machines().Lookup("127.0.0.1");
    // Null when there is no machine, no session with this id, or a session of another class, so
    // the -1s stand for all three.
    const auto* www =
        machine == nullptr ? nullptr : dynamic_cast<const CWWWSession*>(machine->FindSession(id));
    if (www == nullptr) {
        return {-1, -1, -1};
    }
    return {long(www->m_CacheNonProxyRequests), long(www->m_NonProxyRequestAction),
            long(www->m_NonProxyRequestPort)};
}

// A plain HTTP request through a CONNECT to port 8080 of the address the client used: the WWW session
// that takes the SOCKS session's place has its Id and the hand-over's settings, CacheReferredHTTPRequests
// among them (read by the web cache, which is a later part), and serves the request after the SOCKS
// session's thread has ended.
TEST_F(SOCKSProxyTest, TheWWWSessionTakesTheSOCKSSessionsPlaceWithTheHandOversSettings) {
    std::string gateway;
    int origin = -1;
    // Looks for an address where port 8080 is free. The start is below 200 and the step is 211, so
    // two processes with different starts do not try the same number.
    for (int number = static_cast<int>(::getpid() % 200); origin < 0 && number < 20000; number += 211) {
        gateway = "127.0." + std::to_string(3 + number / 250 % 250) + "." + std::to_string(2 + number % 250);
        origin = ListenAt(gateway, 8080);
    }
    ASSERT_GE(origin, 0) << "a loopback address with port 8080 free";
    // The service listens on the origin's address, so the CONNECT goes to the very address the
    // client used, which the hand-over asks for.
    service_.m_SpecificBinding = gateway;
    StartService();
    // Both values are tried, so that a setting that is not passed on and keeps some fixed value
    // fails one of the rounds.
    for (DWORD cache : {0u, 1u}) {
        SCOPED_TRACE(cache);
        service_.m_CacheReferredHTTPRequests = cache;
        LoopbackClient client(ServicePort(), nullptr, gateway.c_str());
        client.Send(Wire({5, 1, 0}));
        ASSERT_EQ(client.Receive(2), Wire({5, 0}));
        in_addr target{};
        ::inet_pton(AF_INET, gateway.c_str(), &target);
        // inet_pton stores the address in network byte order, so its four bytes can be copied into
        // the request as they lie in memory.
        client.Send(ConnectRequest(std::string(reinterpret_cast<const char*>(&target), 4), 8080));
        ASSERT_EQ(client.Receive(10).substr(0, 4), kSOCKS5Granted);
        const int server = ::accept(origin, nullptr, nullptr);
        ASSERT_GE(server, 0);
        // The request has been granted but no data has come, so the SOCKS session is still in
        // place. Its id is kept for the comparison below.
        const auto before = SessionsOfTheClient();
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].second, "other");

        // The mixed letter case has to be recognised as HTTP and also reach the origin unchanged.
        client.Send("Get /handed HTTP/1.0\r\n\r\n");
        char head[512];
        const ssize_t count = ::recv(server, head, sizeof head, 0);
        ASSERT_GT(count, 0);
        // 22 is the length of the request line with its line end. The header lines after it are
        // not compared.
        EXPECT_EQ(std::string(head, static_cast<std::size_t>(count)).substr(0, 22),
                  "Get /handed HTTP/1.0\r\n");
        // Exactly one session with the old id: the new one replaced the old and was not added
        // beside it.
        EXPECT_EQ(SessionsOfTheClient(),
                  (std::vector<std::pair<DWORD, std::string>>{{before[0].first, "WWW"}}));
        // The cache flag of this round, action 1, and the port the client asked to connect to.
        EXPECT_EQ(HandOverSettingsOf(before[0].first), (std::vector<long>{long(cache), 1, 8080}));

        std::this_thread::sleep_for(300ms);  // the SOCKS session's thread has ended by now
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        // MSG_NOSIGNAL makes a send on a closed connection fail with an error; otherwise the
        // signal would end the whole test program.
        ASSERT_EQ(::send(server, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
        ::close(server);
        EXPECT_EQ(client.Receive(reply.size()), reply);
        EXPECT_TRUE(client.SeesEnd());
        // The machine has to be gone before the next round, which expects to find exactly one
        // session.
        EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
    }
    ::close(origin);
}

}  // namespace
}  // namespace kelvane::test
