// A TCP mapping service in the process, with real sockets on 127.0.0.1: plain clients, python
// destinations (tests/support/mapping_peer.py) and the enciphered link's client played by the
// engine's own socket class. The rules that depend on the session (its user from a location, a
// dial-up connection through a dial-up manager of the test's own) are tested here end to end.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/machine.h"
#include "foundation/config_store.h"
#include "foundation/secure_channel.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "policy/recipient.h"
#include "policy/user.h"
#include "proxies/tcp_mapping_service.h"
#include "proxies/tcp_mapping_session.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/mapping_fixture.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// Byte i holds i % 251, so the sequence does not line up with power-of-two blocks: byte 2048 is
// 40, not 0. A lost, repeated or swapped block of 2048 bytes therefore breaks the comparison.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// mapping_peer.py in one of its modes.
class MappingPeer {
  public:
    explicit MappingPeer(std::vector<std::string> args) : m_Process(Command(std::move(args))) {
        // Waits up to ten seconds for the script's first line, which must be its port number. An
        // empty line leaves port 0, which SetUp rejects for the echo peer.
        const std::string line = m_Process.ReadLine(10000);
        m_Port = line.empty() ? 0 : static_cast<WORD>(std::stoul(line));
    }
    WORD Port() const { return m_Port; }
    // The line of the next connection that ended; "" when none did within `timeoutMs`.
    std::string NextEnd(int timeoutMs = 10000) { return m_Process.ReadLine(timeoutMs); }

  private:
    static std::vector<std::string> Command(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", KELVANE_MAPPING_PEER});
        return args;
    }
    ChildProcess m_Process;
    WORD m_Port = 0;
};

// A session whose idle deadline the test reads.
class IdleProbeSession : public CTCPMappingSession {
  public:
    std::uint64_t Deadline() const { return m_IdleDeadline.load(); }
};

class TCPMappingSessionTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running. The log folder and the options are
    // set before the log file is opened. Port 0 lets the system pick a free port, so a test must
    // take the real one from Start().
    void SetUp() override {
        ASSERT_NE(m_Echo.Port(), 0);
        ConfigSetString("Settings", "LogFileDirectory", m_Folder.Path().c_str());
        m_Service.m_LogOptions =
            kServiceLogRefused | kServiceLogRequested | kServiceLogError | kServiceLogDebug;
        m_Service.OpenLogFile();
        m_Service.m_AccessRights.AddRecipient(std::make_unique<CRecipient>());
        m_Service.m_BindingOption = CService::kBindSpecific;
        m_Service.m_SpecificBinding = "127.0.0.1";
        m_Service.m_PortNumber = 0;
    }
    // The order matters: the service stops, its sessions run out, and then the accounts and
    // locations go. Those belong to the process-wide engine, so whatever stayed behind would be
    // seen by the next test.
    void TearDown() override {
        m_Service.Stop();
        EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; })) << "every session has ended";
        for (const auto& name : m_Accounts) {
            theEngine.UserDatabase().RemoveAccount(name);
        }
        std::lock_guard lock(theEngine.Locations());
        theEngine.Locations().RemoveAll();
    }
    // Reads the port back after the start, because m_PortNumber was 0 until then.
    WORD Start() {
        m_Service.Start();
        EXPECT_EQ(m_Service.GetState(), CService::kStarted);
        return static_cast<WORD>(m_Service.m_PortNumber);
    }
    void AddUser(const std::string& name, const std::string& password) {
        // Removing the name first keeps a leftover account from getting in the way of the new one.
        // A failed ASSERT leaves only this helper, before the name is noted for TearDown.
        theEngine.UserDatabase().RemoveAccount(name);
        ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::make_unique<CUser>(name, "", password, "")));
        m_Accounts.push_back(name);
    }
    // With a rule, fills in its destination and adds it to the table; without one, allows the
    // default and points it at the port. A test may call it both ways, so that connections the
    // rule does not fit go to the default.
    void MapTo(WORD port, std::unique_ptr<CMapping> rule = nullptr) {
        if (rule) {
            rule->m_Destination = CHostPort("127.0.0.1", port);
            m_Service.Rules().Add(std::move(rule));
        } else {
            m_Service.Rules().m_AllowDefault = 1;
            m_Service.Rules().m_DefaultDestination = CHostPort("127.0.0.1", port);
        }
    }
    // Polls until a line contains `part`. Every poll appends to m_Lines and searches all of it, so
    // lines gathered by an earlier call are still found, and a test can go through them
    // afterwards.
    bool LogHas(const std::string& part) {
        return WaitUntil([&] {
            for (const auto& line : m_Capture.LinesFor(m_Service.GetLogFile())) {
                m_Lines.push_back(line);
            }
            for (const auto& line : m_Lines) {
                if (line.find(part) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    // Sends `text` through the mapping and answers what comes back.
    std::string RoundTrip(WORD port, const std::string& text) {
        // The client lives only for this call, so the connection is over when the answer is
        // returned and the peer can report its end.
        LoopbackClient client(port);
        EXPECT_TRUE(client.Connected());
        client.Send(text);
        return client.Receive(text.size());
    }

    TempFolder m_Folder;
    LogCapture m_Capture;
    MappingPeer m_Echo{{"echo", "first"}};
    CTCPMappingService m_Service;
    std::vector<std::string> m_Accounts;
    std::vector<std::string> m_Lines;
};

TEST_F(TCPMappingSessionTest, AMappingToTheGatewayItselfRelaysBothWays) {
    MapTo(m_Echo.Port());
    const WORD port = Start();
    // One byte is the smallest transfer, 2048 and 2049 lie on either side of a block boundary, and
    // 300000 bytes need many reads and writes.
    for (std::size_t size : {1ul, 2048ul, 2049ul, 300000ul}) {
        LoopbackClient client(port);
        const std::string data = Pattern(size);
        client.Send(data);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole data; the size
        // names the failing case instead.
        EXPECT_TRUE(client.Receive(size) == data) << size;
    }
    EXPECT_TRUE(LogHas("TCPMapping: Connected to 127.0.0.1:" + std::to_string(m_Echo.Port())));
}

TEST_F(TCPMappingSessionTest, NoMappingAndNoDefaultClosesTheConnectionAtOnce) {
    const WORD port = Start();
    LoopbackClient client(port);
    EXPECT_TRUE(client.SeesEnd());
    EXPECT_TRUE(LogHas("No mapping or default not allowed - terminating"));
    // Proving that nothing arrived costs the full wait, hence half a second here and not the
    // default ten.
    EXPECT_EQ(m_Echo.NextEnd(500), "") << "nothing was connected";
}

TEST_F(TCPMappingSessionTest, TheSessionsUserFromItsLocationChoosesTheRule) {
    MappingPeer staff({"echo", "staff"});
    AddUser("carol", "pw");
    {
        // The block ends the lock before the service starts, so it is not held while sessions run.
        std::lock_guard lock(theEngine.Locations());
        theEngine.Locations().Add(LocationFor("127.0.0.7", "carol"));
    }
    auto rule = std::make_unique<CMapping>();
    rule->m_SpecifyUser = 1;
    rule->m_UserName = "carol";
    MapTo(staff.Port(), std::move(rule));
    MapTo(m_Echo.Port());
    const WORD port = Start();
    for (const char* source : {"127.0.0.7", "127.0.0.8"}) {
        LoopbackClient client(port, source);
        client.Send(source);
        EXPECT_EQ(client.Receive(9), source);
    }
    EXPECT_EQ(staff.NextEnd(), "staff 127.0.0.1 " + Hex("127.0.0.7"));
    EXPECT_EQ(m_Echo.NextEnd(), "first 127.0.0.1 " + Hex("127.0.0.8"));
}

TEST_F(TCPMappingSessionTest, ADialUpRuleAppliesWhileItsConnectionIsUp) {
    ScopedTestDialer dial;
    MappingPeer dialled({"echo", "dialled"});
    auto rule = std::make_unique<CMapping>();
    rule->m_DialerDependent = 1;
    rule->m_DUNConnectoid = "Office ISP";
    MapTo(dialled.Port(), std::move(rule));
    MapTo(m_Echo.Port());
    const WORD port = Start();
    // The service keeps running through all three states, so the rule has to be judged anew for
    // each connection: up goes to `dialled`, down to the default, up again to `dialled`. The
    // spellings differ from the rule's "Office ISP" to show that letter case does not count.
    const std::vector<std::pair<const char*, bool>> states = {
        {"OFFICE isp", true}, {"Office ISP", false}, {"office isp", true}};
    for (const auto& [entry, up] : states) {
        dial.dialer.SetConnected(entry, up);
        EXPECT_EQ(RoundTrip(port, entry), entry);
        MappingPeer& expected = up ? dialled : m_Echo;
        EXPECT_EQ(expected.NextEnd(), std::string(up ? "dialled" : "first") + " 127.0.0.1 " + Hex(entry));
        // Takes the entry down again so that the next state starts with no connection up;
        // otherwise "OFFICE isp" from the first pass could still satisfy the rule in the second.
        dial.dialer.SetConnected(entry, false);
    }
}

TEST_F(TCPMappingSessionTest, DataQueuedOnTheClosingSideArrives) {
    MappingPeer burst({"burst", "200000"});
    MapTo(burst.Port());
    const WORD port = Start();
    LoopbackClient client(port);
    // The script has to send the same sequence as Pattern. All 200000 bytes must come out before
    // the end of the connection does.
    EXPECT_TRUE(client.Receive(200000) == Pattern(200000)) << "the server's bytes before its close";
    EXPECT_TRUE(client.SeesEnd());

    // The client's side: it sends and shuts its sending side at once.
    m_Service.Rules().m_DefaultDestination = CHostPort("127.0.0.1", m_Echo.Port());
    // The default destination was changed while the service runs; this new connection is the first
    // to use it.
    LoopbackClient sender(port);
    const std::string data = Pattern(100000);
    // The shutdown follows at once, so the end of the stream can reach the service while data is
    // still on its way. The peer's line must nevertheless hold all 100000 bytes, as 200000 digits.
    sender.Send(data);
    ::shutdown(sender.Fd(), SHUT_WR);
    EXPECT_EQ(m_Echo.NextEnd(), "first 127.0.0.1 " + Hex(data));
}

TEST_F(TCPMappingSessionTest, AReadEventWithParameterOneLeavesTheIdleTimerAlone) {
    IdleProbeSession session;
    session.SetTimeout(true, 600);
    const std::uint64_t first = session.Deadline();
    // Lets the clock move on, so that a renewed deadline differs from the first. Without the pause
    // both checks could compare equal values and the first would prove nothing.
    std::this_thread::sleep_for(20ms);
    session.OnRead(0x7FFF, CTCPMappingSession::kKeepIdleTimer);
    EXPECT_EQ(session.Deadline(), first);
    session.OnRead(0x7FFF, 0);
    EXPECT_GT(session.Deadline(), first);
}

// ---- The incoming leg over the enciphered link ----

class EncipheredInTest : public TCPMappingSessionTest {
  protected:
    // The link is switched on before a test calls Start(), and the default mapping is in place, so
    // whether data reaches the echo peer depends on the log-on alone.
    void SetUp() override {
        TCPMappingSessionTest::SetUp();
        m_Service.m_EncryptConnectionsIn = 1;
        MapTo(m_Echo.Port());
    }
    // A link client of the engine's socket class logged on as `user`; throws what the handshake throws.
    static void Connect(X1Socket& socket, WORD port, const std::string& user, const std::string& password) {
        socket.Create(SOCKET_STREAM);
        // The name and password are set before Connect, because the log-on takes place while
        // connecting; a refusal leaves this helper as an exception.
        socket.SetSecureChannel(1, false, false, user, password);
        socket.Connect("127.0.0.1", port);
    }
    // Collects up to `size` bytes. A count of zero or less is taken as nothing yet and tried again
    // after 10 ms, so a closed link ends only at the ten-second deadline with a shorter text. For
    // 5000 bytes the first call asks for 4096, and after a full read the next asks for 904.
    static std::string ReceiveSome(X1Socket& socket, std::size_t size) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const int count =
                socket.Receive(buffer, static_cast<int>(std::min(sizeof buffer, size - text.size())));
            if (count > 0) {
                text.append(buffer, static_cast<std::size_t>(count));
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return text;
    }
    // The link's result code of a log-on as `user`; kLinkSuccess when the data also came back.
    int LogOnResult(WORD port, const std::string& user, const std::string& password) {
        X1Socket socket;
        try {
            Connect(socket, port, user, password);
        } catch (const X1SocketException& failure) {
            return failure.GetCode();
        }
        // Only the connecting is inside the try block; an exception from here on is no log-on
        // result and fails the test.
        const std::string data = Pattern(5000);
        socket.Send(data.data(), static_cast<int>(data.size()));
        // -1 means that the log-on worked but the data did not come back whole.
        return ReceiveSome(socket, data.size()) == data ? kLinkSuccess : -1;
    }
};

TEST_F(EncipheredInTest, AnAccountLogsOnAndTheRelayIsEnciphered) {
    AddUser("linkuser", "link-pw");
    const WORD port = Start();
    EXPECT_EQ(LogOnResult(port, "linkuser", "link-pw"), kLinkSuccess);
    EXPECT_EQ(m_Echo.NextEnd(), "first 127.0.0.1 " + Hex(Pattern(5000))) << "plain towards the destination";
}

TEST_F(EncipheredInTest, LogOnsThatMustFailEndTheSessionWithTheSocketExceptionLine) {
    AddUser("linkuser", "link-pw");
    AddUser("nopass", "");
    const WORD port = Start();
    // An account with an empty password is refused even when the empty password is given, and with
    // the same code as an unknown name. A name in another letter case counts as unknown too; only
    // the first case reaches the password comparison.
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        int code;
    } cases[] = {
        {"wrong password", "linkuser", "wrong", kLinkBadPassword},
        {"name in another letter case", "LinkUser", "link-pw", kLinkNoSuchUser},
        {"an account without a password", "nopass", "", kLinkNoSuchUser},
        {"no such account", "ghost", "x", kLinkNoSuchUser},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogOnResult(port, c.user, c.password), c.code) << c.name;
    }
    EXPECT_TRUE(
        LogHas("Caught socket exception in CTCPMappingSession::Initialize() User linkuser failed "
               "password - terminating"));
    // Goes through the lines that LogHas has just gathered, so it must come after that call;
    // before it m_Lines is empty and the loop would check nothing.
    for (const auto& line : m_Lines) {
        EXPECT_EQ(line.find("link-pw"), std::string::npos) << "no password in a log line: " << line;
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }
    EXPECT_EQ(m_Echo.NextEnd(500), "") << "nothing reached the destination";
}

TEST_F(EncipheredInTest, AFixedUserAdmitsOnlyThatNameWithItsOwnPassword) {
    // "peer" is no account: its name and password come from the service's settings alone. A valid
    // account is turned away by name, and its password does not open the fixed name either.
    m_Service.m_SpecifyUserForIncomingConnection = 1;
    m_Service.m_UsernameIn = "peer";
    m_Service.m_PasswordIn = "peer-pw";
    AddUser("linkuser", "link-pw");
    const WORD port = Start();
    EXPECT_EQ(LogOnResult(port, "peer", "peer-pw"), kLinkSuccess);
    EXPECT_EQ(LogOnResult(port, "linkuser", "link-pw"), kLinkWrongUser);
    EXPECT_EQ(LogOnResult(port, "peer", "link-pw"), kLinkBadPassword);
}

TEST_F(EncipheredInTest, APeerSpeakingPlainIsDroppedAndNothingIsForwarded) {
    const WORD port = Start();
    LoopbackClient client(port);
    // If these 218 bytes were passed on, the echo peer would report them when the connection ends.
    client.Send(std::string(200, 'x') + "GET / HTTP/1.0\r\n\r\n");
    client.Receive(4096);  // the challenge, up to the end
    EXPECT_TRUE(client.SeesEnd());
    EXPECT_TRUE(LogHas("Caught socket exception in CTCPMappingSession::Initialize() "));
    EXPECT_EQ(m_Echo.NextEnd(500), "") << "nothing reached the destination";
}

}  // namespace
}  // namespace kelvane::test
