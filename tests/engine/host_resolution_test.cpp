// The engine's host resolution, dial-on-demand gate, echo and interface choice on this machine's
// loop-back network; the multi-interface cases run in interface_netns_test.cpp.

#include <chrono>
#include <stdexcept>

#include "engine/service_manager.h"
#include "foundation/x1_socket_exception.h"
#include "platform/icmp_echo.h"
#include "platform/socket_errors.h"
#include "tests/support/host_fixture.h"

namespace kelvane {
namespace {

using testing::FakeSession;
using testing::HostTest;

constexpr DWORD kNone = CKelvaneEngine::kNoAddress;
// Not a valid host name, so the system's look-up fails without asking any name server.
constexpr const char* kUnknownHost = "no-such-host!";

TEST_F(HostTest, DottedAddressesAndNames) {
    EXPECT_EQ(m_Engine.ResolveHost("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(m_Engine.ResolveHost("127.0.0.1"), 0x7F000001u);
    EXPECT_TRUE(m_Cache.added.empty()) << "a dotted address is no name to cache";

    EXPECT_EQ(m_Engine.ResolveHost("localhost"), 0x7F000001u);
    ASSERT_EQ(m_Cache.added.size(), 1u) << "a found name enters the name cache";
    EXPECT_EQ(m_Cache.added[0], std::make_pair(std::string("localhost"), DWORD{0x7F000001}));

    EXPECT_EQ(m_Engine.ResolveHost(kUnknownHost), kNone);
    EXPECT_EQ(m_Engine.ResolveHost(""), kNone);
    // Still the one entry for localhost: a failed look-up must not be cached, or it would keep
    // answering after the name becomes known.
    EXPECT_EQ(m_Cache.added.size(), 1u);
}

TEST_F(HostTest, TheNameCacheAnswersFirst) {
    m_Cache.addresses["cached.example"] = 0xC0A80005;
    // Even a dotted text is asked of the cache before it is converted. Its own value would be
    // 0x0A090909, so the different answer below can come from the cache alone.
    m_Cache.addresses["10.9.9.9"] = 0xC0A80006;
    EXPECT_EQ(m_Engine.ResolveHost("cached.example"), 0xC0A80005u);
    EXPECT_EQ(m_Engine.ResolveHostOrThrow("cached.example"), 0xC0A80005u);
    EXPECT_EQ(m_Engine.ResolveHost("10.9.9.9"), 0xC0A80006u);
}

TEST_F(HostTest, ResolveHostOrThrowGivesTheLookupText) {
    EXPECT_EQ(m_Engine.ResolveHostOrThrow("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(m_Engine.ResolveHostOrThrow("localhost"), 0x7F000001u);
    try {
        m_Engine.ResolveHostOrThrow(kUnknownHost);
        FAIL() << "an unknown name must throw";
    } catch (const X1SocketException& failure) {
        EXPECT_EQ(failure.GetCode(), 10022);
        EXPECT_EQ(failure.GetText(), "Host name lookup for 'no-such-host!' failed");
        // The code travels two ways, in the exception and as the last socket error, and both must
        // agree for callers that read either.
        EXPECT_EQ(WSAGetLastError(), 10022);
    }
    // A configured text replaces the built-in one. The host name goes in at %s, while the bare
    // percent sign near the end must come through unchanged, so the text cannot simply be handed
    // to a printf-style call.
    ConfigSetString("ErrorStrings\\SocketErrors", "HostnameLookupFailed", "No such host: %s (100%)");
    try {
        m_Engine.ResolveHostOrThrow(kUnknownHost);
        FAIL() << "an unknown name must throw";
    } catch (const X1SocketException& failure) {
        EXPECT_EQ(failure.GetCode(), 10022);
        EXPECT_EQ(failure.GetText(), "No such host: no-such-host! (100%)");
    }
}

TEST_F(HostTest, TheProcessEngineResolvesForTheSocketClass) {
    m_Cache.addresses["cached.example"] = 0x7F000001;
    // Only theEngine's resolution asks the name cache; the socket layer's own default would not.
    EXPECT_EQ(CurrentSocketHostResolver().ResolveHostOrThrow("cached.example"), 0x7F000001u);
    // The failure, too, must come through the socket layer's resolver as the exception type that
    // its callers catch.
    EXPECT_THROW(CurrentSocketHostResolver().ResolveHostOrThrow(kUnknownHost), X1SocketException);
}

struct LookupCase {
    bool loaded, primary, someOnline, someAutoConnect;
    bool allowed;
};

TEST_F(HostTest, LookupsWaitForAnAutomaticConnection) {
    // A look-up is refused only when all four conditions meet: library loaded, primary connection
    // enabled, no profile on line, and one that would dial by itself. The first four rows each
    // break one of them. The refusing row has to stay last, because the checks after the loop run
    // with the dialer state that it leaves behind.
    const LookupCase cases[] = {
        {false, true, false, true, true},  // no dial-up library
        {true, false, false, true, true},  // primary connection not enabled
        {true, true, true, true, true},    // a profile is on line
        {true, true, false, false, true},  // none on line, none dials by itself
        {true, true, false, true, false},  // none on line, one would dial
    };
    for (const LookupCase& c : cases) {
        m_Dialer.loaded = c.loaded;
        m_Dialer.primary = c.primary;
        m_Dialer.states = {c.someOnline, c.someAutoConnect};
        EXPECT_EQ(m_Engine.IsLookupAllowed(), c.allowed)
            << c.loaded << c.primary << c.someOnline << c.someAutoConnect;
    }
    // Refused now: an uncached name answers -1 at once, a dotted one still converts, and the
    // resolution for connects still looks the name up.
    EXPECT_EQ(m_Engine.ResolveHost("localhost"), kNone);
    EXPECT_EQ(m_Engine.ResolveHost("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(m_Engine.ResolveHostOrThrow("localhost"), 0x7F000001u);
}

TEST_F(HostTest, DialOnDemandGate) {
    FakeSession session;
    bool diallingDuringGate = false;
    // The flag is read from inside the gate, since it is set for the length of the call only and
    // is already cleared when CheckDialOnDemand returns.
    m_Dialer.gate = [&](DialingSession&) { diallingDuringGate = session.dialling; };
    m_Engine.CheckDialOnDemand(session);
    EXPECT_TRUE(diallingDuringGate) << "the time-out checks pause while the gate works";
    EXPECT_FALSE(session.dialling);
    // The idle time restarts after the gate, so the time spent dialling does not count against the
    // session.
    EXPECT_EQ(session.idleResets, 1);

    // A socket failure passes through with its code and text untouched, even with code 0, so the
    // caller can show the dialer's own words.
    m_Dialer.gate = [](DialingSession&) { throw X1SocketException(0, "Dialling \"Provider\" failed"); };
    try {
        m_Engine.CheckDialOnDemand(session);
        FAIL() << "the gate's failure must reach the caller";
    } catch (const X1SocketException& failure) {
        EXPECT_EQ(failure.GetCode(), 0);
        EXPECT_EQ(failure.GetText(), "Dialling \"Provider\" failed");
    }
    EXPECT_FALSE(session.dialling) << "the time-out checks run again";

    // Any other exception type ends inside CheckDialOnDemand, and the session goes on as if the
    // gate had passed. The dialling flag must be cleared on this path as well, or the session's
    // time-out checks would stay paused.
    m_Dialer.gate = [](DialingSession&) { throw std::runtime_error("not a socket failure"); };
    EXPECT_NO_THROW(m_Engine.CheckDialOnDemand(session));
    EXPECT_FALSE(session.dialling);
}

TEST_F(HostTest, WithoutADialerTheGatePasses) {
    // With no manager set there is nothing to ask, so both the gate and the look-up check answer
    // as if no dialling were needed.
    SetDialUpManager(nullptr);
    FakeSession session;
    EXPECT_NO_THROW(m_Engine.CheckDialOnDemand(session));
    EXPECT_FALSE(session.dialling);
    EXPECT_TRUE(m_Engine.IsLookupAllowed());
}

TEST_F(HostTest, PingOfTheLoopbackAddress) {
    // This check stands before the skip because it needs no ICMP socket: without LoadIcmp the
    // answer is false on every machine.
    EXPECT_FALSE(m_Engine.Ping(0x7F000001)) << "no echo before LoadIcmp";
    if (!IcmpEcho::Open()) {
        GTEST_SKIP() << "this machine allows neither ICMP echo sockets nor raw sockets";
    }
    m_Engine.LoadIcmp();
    EXPECT_TRUE(m_Engine.Ping(0x7F000001));
    EXPECT_TRUE(m_Engine.Ping(0x7F000002)) << "the whole loop-back network answers";
    m_Engine.FreeIcmp();
    // FreeIcmp brings back the state before LoadIcmp, where Ping answers false instead of using a
    // closed handle.
    EXPECT_FALSE(m_Engine.Ping(0x7F000001));
}

TEST_F(HostTest, ChooseInterfaceForTheLocalHost) {
    std::string local;
    EXPECT_TRUE(m_Engine.ChooseInterface("LOCALHOST", 80, local, 7));
    EXPECT_EQ(local, "127.0.0.1");
    local.clear();
    EXPECT_FALSE(m_Engine.ChooseInterface("LocalHost", 80, local, 6));
    EXPECT_FALSE(m_Engine.ChooseInterface("127.0.0.1", 80, local, 6));
    // A refusal leaves the output text as it was, so callers must look at the result before they
    // use it.
    EXPECT_TRUE(local.empty());
    // Another loop-back address: the system's route gives the source address, and no packet goes.
    EXPECT_TRUE(m_Engine.ChooseInterface("127.0.0.9", 9, local, 6));
    EXPECT_EQ(local, "127.0.0.1");
}

TEST_F(HostTest, ChooseInterfaceFromTheTable) {
    // The table is filled by hand so that each address plays one part: a private network, a public
    // address and a dial-up connection. In the mask, bit 1 admits the address entries and bit 2
    // the dial-up ones.
    AddInterface(CInterface::kLoopback, "127.0.0.1");
    AddInterface(CInterface::kAddress, "192.168.0.1");
    AddInterface(CInterface::kAddress, "203.0.113.5");
    AddInterface(CInterface::kDialUp, "Provider");
    // A dial-up entry holds the connection's name. Its address can change with each call, so it is
    // asked of the dialer when an interface is chosen.
    m_Dialer.connectionAddresses["Provider"] = "198.51.100.9";
    std::string local;
    // Port 0: the table alone decides. A public destination gets the one public address unprobed.
    EXPECT_TRUE(m_Engine.ChooseInterface("198.18.1.1", 0, local, 1));
    EXPECT_EQ(local, "203.0.113.5");
    EXPECT_TRUE(m_Engine.ChooseInterface("192.168.0.200", 0, local, 7));
    EXPECT_EQ(local, "192.168.0.1") << "the destination's own network";
    EXPECT_TRUE(m_Engine.ChooseInterface("198.51.100.77", 0, local, 2));
    EXPECT_EQ(local, "198.51.100.9") << "a dial-up connection by its current address";
    EXPECT_FALSE(m_Engine.ChooseInterface("198.51.100.77", 0, local, 4)) << "kinds outside the mask";
    // Neither a name that does not resolve nor the zero address is a destination, so both fail
    // even though the mask admits all kinds.
    EXPECT_FALSE(m_Engine.ChooseInterface(kUnknownHost, 0, local, 7));
    EXPECT_FALSE(m_Engine.ChooseInterface("0.0.0.0", 0, local, 7));
    // Two public candidates: each is probed, and neither address is this machine's.
    EXPECT_FALSE(m_Engine.ChooseInterface("198.18.1.1", 0, local, 3));
}

TEST_F(HostTest, OwnAddresses) {
    m_Engine.SysInfo().m_ComputerName = "GATEWAY";
    AddInterface(CInterface::kLoopback, "127.0.0.1");
    AddInterface(CInterface::kAddress, "192.168.0.1");
    AddInterface(CInterface::kDialUp, "Provider");
    m_Dialer.connectionAddresses["Provider"] = "198.51.100.9";
    m_Cache.addresses["gateway.lan"] = 0xC0A80001;
    struct Case {
        const char* name;
        bool own;
    } cases[] = {
        {"gateway", true},
        {"GateWay", true},
        {"192.168.0.1", true},
        {"gateway.lan", true},
        {"127.0.0.1", true},
        {"127.1", true},
        {"127.200.0.3", true},
        {"localhost", true},
        {"0.0.0.0", true},
        {"192.168.0.2", false},
        {"198.51.100.9", false} /* dial-up */,
        {kUnknownHost, false},
        {"gateway!", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_Engine.IsOwnAddress(c.name), c.own) << c.name;
        // Code that knows just the context must get the same answer as code that holds the engine.
        EXPECT_EQ(TheEngineContext().IsOwnAddress(c.name), c.own) << "through the context: " << c.name;
    }
}

// A context without an engine: dotted addresses only, the loop-back and 0.0.0.0/8 networks and its
// interface table as its own, no dial gate, no service of its own.
TEST(DefaultContextTest, AnswersWithoutAnEngine) {
    DefaultEngineContext context;
    EXPECT_EQ(context.ResolveHost("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(context.ResolveHost("localhost"), kNone);
    EXPECT_TRUE(context.IsOwnAddress("127.0.0.1"));
    EXPECT_TRUE(context.IsOwnHostAddress(0x00000000));
    EXPECT_FALSE(context.IsOwnAddress("192.168.0.1"));
    // The value for a failed look-up must not count as own, or each unknown name would be taken
    // for this machine.
    EXPECT_FALSE(context.IsOwnHostAddress(kNone));
    EXPECT_EQ(context.FindOwnServiceAt(0x7F000001, 80), nullptr);
    // Starts at a value that no look-up gave, so the test can see that a failed search leaves the
    // output alone.
    DWORD port = 7;
    EXPECT_FALSE(context.FindServicePortByType(kServiceTypeRemoteControl, port));
    EXPECT_EQ(port, 7u);
    FakeSession session;
    context.CheckDialOnDemand(session);
    // Counts the changes of the flag, not its last value: setting and clearing it again would
    // leave no trace in the flag itself.
    EXPECT_EQ(session.diallingSets, 0);
}

TEST_F(HostTest, ProbesThatNeedNoPacket) {
    EXPECT_TRUE(m_Engine.ProbeReachable("127.0.0.1", 0x7F000001, 1, 20000)) << "the same address";
    EXPECT_TRUE(m_Engine.ProbeReachable("10.0.0.1", 0x0A050505, 1, 20000)) << "the same class A network";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_Engine.ProbeReachable("192.168.0.1", 0xCB007105, 1, 20000)) << "private to public";
    EXPECT_FALSE(m_Engine.ProbeReachable("203.0.113.5", 0xC0A80001, 1, 20000)) << "public to private";
    // The third argument lets a probe wait one second. Two refusals within 200 ms therefore show
    // that the mismatch of private and public was settled from the addresses, without waiting for
    // the network.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Not an address of this machine: the bind fails, which is no answer.
    EXPECT_FALSE(m_Engine.ProbeReachable("198.18.0.1", 0xCB007105, 1, 20000));
}

}  // namespace
}  // namespace kelvane
