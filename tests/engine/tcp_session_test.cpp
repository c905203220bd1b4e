// TCP services and sessions through real connections on 127.0.0.1: the session's thread, its lines
// and history record, the idle time-out, many clients at once, the engine's events, the access right
// at the start and the user of a location.

#include <gtest/gtest.h>

#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/machine.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/thread_pool.h"
#include "policy/location.h"
#include "policy/recipient.h"
#include "policy/user.h"
#include "tests/support/cpu_time.h"
#include "tests/support/echo_service.h"
#include "tests/support/engine_environment.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// Counts threads under /proc/self/task and descriptors under /proc/self/fd. Listing a folder takes
// a descriptor itself, so a count of descriptors includes that one, and counts should be compared
// only with each other.
std::size_t EntriesOf(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs an echo service on a real port. A test changes service_ first and then calls StartService;
// sessions and machines are counted for the whole process, so each test must leave none behind.
class TcpSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder must be configured before OpenLogFile is called below.
        ConfigSetString("Settings", "LogFileDirectory", folder_.Path().c_str());
        // Requested and debug lines are left out, so an ordinary connection leaves three lines:
        // created, traffic and terminated.
        service_.m_LogOptions = kServiceLogRefused | kServiceLogCreated | kServiceLogTraffic |
                                kServiceLogTerminated | kServiceLogError;
        service_.OpenLogFile();
    }
    // By default the service's access right is for everyone.
    void StartService(std::unique_ptr<CRecipient> recipient = std::make_unique<CRecipient>()) {
        service_.m_AccessRights.AddRecipient(std::move(recipient));
        service_.Start();
        ASSERT_EQ(service_.GetState(), CService::kStarted);
        // Read after Start, so clients connect to the port the service is using by then.
        port_ = static_cast<WORD>(service_.m_PortNumber);
    }
    void TearDown() override {
        service_.Stop();
        // Sessions end on their own threads, so the test waits for them before its members are
        // destroyed.
        EXPECT_TRUE(WaitUntil([] { return CEchoSession::liveCount == 0 && MachineCount() == 0; }));
    }
    // Takes the lines out of the capture, so a test that checks several of them keeps the result.
    std::vector<std::string> ServiceLines() { return capture_.LinesFor(service_.GetLogFile()); }
    static bool NoSessions() { return CEchoSession::liveCount == 0 && MachineCount() == 0; }

    // Declared before the service, so the folder is removed only after the service and its log
    // file are gone.
    TempFolder folder_;
    LogCapture capture_;
    CEchoService service_;
    WORD port_ = 0;
};

TEST_F(TcpSessionTest, ConnectionRunsOnItsThreadAndLeavesLinesAndHistory) {
    StartService();
    // Counted with the service already running, so any rise comes from the connection.
    const std::size_t threadsBefore = EntriesOf("/proc/self/task");
    {
        // The client lives only in this block. Leaving it closes the connection, which ends the
        // session with code 0.
        test::LoopbackClient client(port_);
        ASSERT_TRUE(client.Connected());
        client.Send("hello");
        EXPECT_EQ(client.Receive(5), "hello");
        EXPECT_GT(EntriesOf("/proc/self/task"), threadsBefore);
        EXPECT_EQ(MachineCount(), 1u);
    }
    ASSERT_TRUE(WaitUntil(NoSessions));
    const auto lines = ServiceLines();
    ASSERT_EQ(lines.size(), 3u);
    // No location or account matches this client, so it counts as Guest.
    EXPECT_NE(lines[0].find("\t127.0.0.1\tGuest\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\tCreated:\t"), std::string::npos) << lines[0];
    // "hello" is five bytes in each direction, and an echo has no server side, hence the two
    // zeros. The duration depends on real time and is left out of the match.
    EXPECT_NE(lines[1].find("\tTraffic\t 5\t5\t0\t0\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\tTerminated exit code 0\r\n"), std::string::npos) << lines[2];
    const auto records = capture_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->m_ClientAddress, "127.0.0.1");
    EXPECT_EQ(records[0]->m_GatewayUserName, "Guest");
    EXPECT_EQ(records[0]->m_Kind, kSessionKindTelnet);
    EXPECT_EQ(records[0]->m_BytesIn, 5u);
    EXPECT_EQ(records[0]->m_BytesOut, 5u);
}

TEST_F(TcpSessionTest, IdleTimeOutEndsTheSessionWithCodeTwo) {
    // One second, set before the service starts.
    service_.m_SessionTimeout = 1;
    StartService();
    test::LoopbackClient client(port_);
    ASSERT_TRUE(client.Connected());
    client.Send("x");
    ASSERT_EQ(client.Receive(1), "x");
    // The echo has arrived by now, so the session's last activity lies before this moment.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([] {
        // Each poll runs the engine's check of its machines on the engine thread, so the time-out
        // is found without waiting for the engine's own timer.
        OnEngineThread([] { theEngine.TickMachines(); });
        return NoSessions();
    }));
    // Less than the full second, because the idle time began a little before start was read.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_TRUE(client.SeesEnd());
    EXPECT_TRUE(Contains(ServiceLines(), "\tTerminated exit code 2\r\n"));
}

TEST_F(TcpSessionTest, ManyClientsAtOnceLeaveNoMachineThreadOrDescriptor) {
    StartService();
    // Warm up once: the first connection makes the engine's lasting pieces.
    {
        test::LoopbackClient client(port_);
        client.Send("w");
        ASSERT_EQ(client.Receive(1), "w");
    }
    ASSERT_TRUE(WaitUntil(NoSessions));
    // Drops the record of the warm-up connection, which would otherwise make the final count 201.
    capture_.Records();
    const std::size_t threadsBefore = EntriesOf("/proc/self/task");
    const std::size_t descriptorsBefore = EntriesOf("/proc/self/fd");
    std::atomic<int> echoed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([this, &echoed] {
            for (int i = 0; i < 50; ++i) {
                // A new connection in each pass, closed at the end of the pass.
                test::LoopbackClient client(port_);
                if (!client.Connected()) {
                    // A failed connection is not retried; it shows as a total below 200.
                    continue;
                }
                client.Send("y");
                if (client.Receive(1) == "y") {
                    ++echoed;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(echoed.load(), 200);
    // A client is done once it has its echo, while its session may still be ending, so the counts
    // below must wait for this.
    EXPECT_TRUE(WaitUntil(NoSessions));
    // Threads that served sessions wait in the pool for the next ones, never more than its bound.
    EXPECT_TRUE(WaitUntil([&] {
        return EntriesOf("/proc/self/task") <= threadsBefore + ThreadPool::kMaxIdle;
    })) << EntriesOf("/proc/self/task")
        << " threads, " << threadsBefore << " before";
    // Descriptors must return to exactly the earlier number; unlike threads, none may be kept for
    // later.
    EXPECT_TRUE(WaitUntil([&] { return EntriesOf("/proc/self/fd") == descriptorsBefore; }))
        << EntriesOf("/proc/self/fd") << " descriptors, " << descriptorsBefore << " before";
    EXPECT_EQ(capture_.Records().size(), 200u);
}

// An urgent byte (a Telnet client's Ctrl-C) is one more byte of the stream for a session that does
// not ask for urgent data: it is echoed in its place, the bytes behind it are read, and no thread
// keeps running.
TEST_F(TcpSessionTest, UrgentByteIsReadInItsPlaceAndNothingSpins) {
    StartService();
    test::LoopbackClient client(port_);
    ASSERT_TRUE(client.Connected());
    // An ordinary echo first, so the session is known to be reading before the urgent byte
    // arrives.
    client.Send("ab");
    ASSERT_EQ(client.Receive(2), "ab");
    // MSG_OOB marks the byte as urgent. MSG_NOSIGNAL makes a closed connection show as a failed
    // send instead of a signal that would end the test program.
    ASSERT_EQ(::send(client.Fd(), "c", 1, MSG_OOB | MSG_NOSIGNAL), 1);
    // Gives the session time to meet the urgent byte on its own, before ordinary bytes follow it.
    std::this_thread::sleep_for(200ms);
    client.Send("de");
    EXPECT_EQ(client.Receive(3), "cde");
    const double before = test::CpuSeconds();
    std::this_thread::sleep_for(2s);
    // A thread woken again and again by the urgent byte would use close to two seconds of
    // processor time here; the limit allows a tenth of that.
    EXPECT_LT(test::CpuSeconds() - before, 0.2);
    client.Send("f");
    EXPECT_EQ(client.Receive(1), "f");
}

TEST_F(TcpSessionTest, EventsComeInTheirOrder) {
    StartService();
    // Subscribes after the service has started, so only the connection's events are collected.
    RecordingSubscriber events;
    {
        test::LoopbackClient client(port_);
        client.Send("abc");
        ASSERT_EQ(client.Receive(3), "abc");
    }
    ASSERT_TRUE(WaitUntil(NoSessions));
    const auto messages = events.Messages();
    // The machine is announced before its session, and removed only after the session has ended.
    ASSERT_EQ(events.Codes(), (std::vector<WORD>{kEventMachineChanged, kEventMachineAdded, kEventSessionAdded,
                                                 kEventSessionEnded, kEventMachineRemoved}));
    for (const auto& message : messages) {
        EXPECT_EQ(message.s1, "127.0.0.1");
    }
    EXPECT_EQ(messages[2].s2, messages[3].s2);  // the session's number
    // The end event carries the four byte counters in the order of the traffic line: "abc" gives 3
    // in, 3 out and nothing on the server side.
    EXPECT_EQ(messages[3].s3, "3 3 0 0");
}

TEST_F(TcpSessionTest, AccessRightThatExcludesTheClientRefusesAtTheStart) {
    auto recipient = std::make_unique<CRecipient>();
    recipient->m_SpecifyLocation = 1;
    recipient->m_IncludedLocations = {"*"};
    // The client matches both lists, and the exclusion must win over the "*".
    recipient->m_ExcludedLocations = {"127.0.0.1"};
    service_.m_AccessRights.SetIncludeDefaultRights(0);  // the recipients alone decide
    StartService(std::move(recipient));
    // The counter is shared by all echo sessions, so only its change says something about this
    // connection.
    const int initializedBefore = CEchoSession::initializedCount;
    {
        test::LoopbackClient client(port_);
        ASSERT_TRUE(client.Connected());
        client.Send("never echoed");
        EXPECT_TRUE(client.SeesEnd());
    }
    ASSERT_TRUE(WaitUntil(NoSessions));
    // The right is checked before the session is initialised, so a refused client never gets that
    // far.
    EXPECT_EQ(CEchoSession::initializedCount, initializedBefore);
    const auto lines = ServiceLines();
    EXPECT_TRUE(Contains(lines, "\tFailed authorisation:\t"));
    EXPECT_TRUE(Contains(lines, "\tTerminated exit code 1\r\n"));
    // The text sent is 12 bytes long, so a traffic line beginning with 12 would mean the session
    // had read it.
    EXPECT_FALSE(Contains(lines, "\tTraffic\t 12"));
}

TEST_F(TcpSessionTest, ClientAtALocationCountsAsItsUser) {
    ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::make_unique<CUser>("alice", "Alice", "pw", "")));
    {
        std::lock_guard lock(theEngine.Locations());
        // Any client address that begins with 127.0.0. is taken for alice, without a logon of its
        // own.
        theEngine.Locations().Add(LocationFor("127.0.0.*", "alice"));
    }
    StartService();
    {
        test::LoopbackClient client(port_);
        client.Send("hi");
        ASSERT_EQ(client.Receive(2), "hi");
        // The machine pointer is used only under this lock. The lock is declared after the client,
        // so it is released before the connection closes and the session's end can change the
        // list.
        std::lock_guard lock(theEngine.Machines());
        CMachine* machine = theEngine.Machines().Lookup("127.0.0.1");
        ASSERT_NE(machine, nullptr);
        EXPECT_EQ(machine->GetUserName(), "alice");
        EXPECT_EQ(machine->GetLogonLevel(), 1u);
    }
    ASSERT_TRUE(WaitUntil(NoSessions));
    const auto lines = ServiceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("\t127.0.0.1\talice\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\tCreated:\t"), std::string::npos);
    // The engine is shared between tests, so the account is taken out again, after the sessions
    // that used it have ended.
    EXPECT_TRUE(theEngine.RemoveAccount("alice"));
}

// A service that builds no session for a connection: no thread, and the connection is closed.
class CNoSessionService : public CEchoService {
  public:
    // With no session to take the connection over, the service has to close it, which the test
    // below sees from the client's side.
    std::unique_ptr<CTCPSession> CreateSession(SOCKET) override { return nullptr; }
};

TEST(TcpServiceTest, ConnectionWithoutASessionIsClosedAndMakesNoThread) {
    CNoSessionService service;
    service.Start();
    const int before = CEchoSession::liveCount;
    test::LoopbackClient client(static_cast<WORD>(service.m_PortNumber));
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(client.SeesEnd());
    // No echo session may have been made; the count is compared with its earlier value because it
    // is shared by the whole process.
    EXPECT_EQ(CEchoSession::liveCount, before);
    EXPECT_EQ(MachineCount(), 0u);
    service.Stop();
}

TEST(TcpServiceTest, UpstreamSettingsFollowTheServiceValues) {
    CEchoService service;
    service.m_ConnectMethod = CTCPService::kConnectSOCKS4;
    service.m_ProxyServer = "127.0.0.9";
    service.m_ProxyPort = 1080;
    service.m_SOCKS4Password = "gateway";
    service.m_BypassProxyOnLocal = 1;
    service.Save("Services\\Echo");
    // The default of 9 differs from the stored 2, so a value that was never saved would be
    // noticed.
    EXPECT_EQ(ConfigGetDWORD("Services\\Echo", "ConnectMethod", 9), 2u);
    EXPECT_EQ(ConfigGetString("Services\\Echo", "SOCKS4Password", ""), "gateway");

    CEchoService fromRegistry;
    fromRegistry.Load("Services\\Echo");
    CEchoService fromArchive;
    CArchive stored;
    // Serialize works in both directions: an empty archive is written to, and one built from a
    // buffer is read from. Both must handle the fields in the same order.
    service.Serialize(stored);
    CArchive reader(stored.GetBuffer());
    fromArchive.Serialize(reader);
    // Both copies must pass the same checks, so a setting missing from either the registry or the
    // archive path is found.
    for (const CTCPService* copy :
         {static_cast<CTCPService*>(&fromRegistry), static_cast<CTCPService*>(&fromArchive)}) {
        EXPECT_EQ(copy->m_ConnectMethod, 2u);
        EXPECT_EQ(copy->m_ProxyServer, "127.0.0.9");
        EXPECT_EQ(copy->m_ProxyPort, 1080u);
        EXPECT_EQ(copy->m_SOCKS4Password, "gateway");
        EXPECT_EQ(copy->m_BypassProxyOnLocal, 1u);
    }
    // Removes the saved values so that a later test does not load them.
    ConfigDeleteKey("Services");
}

}  // namespace
}  // namespace kelvane::test
