/*
 * Tests the MIB tables, their row lookups and the TCP connection check against tables held in
 * memory. Queries go through the process-wide theSnmpExtensionAgent, into which the fixture puts a
 * fake source that shares m_Tables with the test. A test changes m_Tables, then queries again and
 * expects the new state. The agent outlives the fixture, so the system source has to be put back
 * after each test.
 */
#include "foundation/mib_table.h"

#include <gtest/gtest.h>

#include "tests/support/fake_mib_source.h"

namespace kelvane {
namespace {

using testing::FakeInterface;
using testing::FakeMibSource;
using testing::FakeMibTables;

// Addresses are in host byte order, first octet in the highest byte.
constexpr DWORD kLoopback = 0x7F000001;  // 127.0.0.1
constexpr DWORD kCard = 0xC0A80A01;      // 192.168.10.1

// The process-wide agent serves a table that the test writes, read afresh for every query.
class MibTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three interfaces but only two addresses: ppp0 is left without one for the lookups that
        // must find nothing.
        m_Tables->interfaces = {FakeInterface(1, "lo", MIB_IF_TYPE_LOOPBACK),
                                FakeInterface(2, "eth0", MIB_IF_TYPE_ETHERNET),
                                FakeInterface(3, "ppp0", MIB_IF_TYPE_PPP)};
        m_Tables->addresses = {{kLoopback, 1, 0xFF000000, 1, 65535}, {kCard, 2, 0xFFFFFF00, 1, 65535}};
        // The source gets the shared pointer, so later edits of m_Tables reach it. With a longer
        // cache lifetime than zero, a query right after an edit could still be answered from the
        // old tables.
        theSnmpExtensionAgent.ReplaceSource(std::make_unique<FakeMibSource>(m_Tables),
                                            std::chrono::milliseconds(0));
    }
    void TearDown() override {
        // Without this, later tests in the same process would go on reading the fake tables.
        theSnmpExtensionAgent.ReplaceSource(MakeSystemMibSource(), CSnmpExtensionAgent::kSystemCacheLifetime);
    }

    std::shared_ptr<FakeMibTables> m_Tables = std::make_shared<FakeMibTables>();
};

TEST_F(MibTableTest, WithoutTheAgentEveryQueryFails) {
    // Replaces the fake that SetUp installed with no source at all. The checks below expect plain
    // failure results and an empty table from each entry point.
    theSnmpExtensionAgent.ReplaceSource(nullptr, std::chrono::milliseconds(0));
    EXPECT_FALSE(theSnmpExtensionAgent.Init(false));
    DWORD value = 0;
    EXPECT_FALSE(MibQueryInteger(MibIfColumn(1), value));
    CMibTable table;
    EXPECT_FALSE(table.LoadIpAddrTable());
    EXPECT_FALSE(table.IsLoaded());
    EXPECT_EQ(table.GetRowCount(), 0u);
    CMibIpAddrEntry entry;
    EXPECT_FALSE(table.FindIpAddrEntry(kLoopback, entry));
    EXPECT_FALSE(HasActiveTcpConnection(kLoopback));
}

TEST_F(MibTableTest, AddressTableOfLoopbackAndOneCard) {
    EXPECT_TRUE(theSnmpExtensionAgent.Init(false));
    CMibTable table;
    ASSERT_TRUE(table.LoadIpAddrTable());
    EXPECT_TRUE(table.IsLoaded());
    const auto rows = table.GetIpAddrEntries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(table.GetRowCount(), 2u);
    // In index order: 127.0.0.1 before 192.168.10.1.
    EXPECT_EQ(rows[0].ipAdEntAddr, kLoopback);
    EXPECT_EQ(rows[0].ifEntry.ifDescr, "lo");
    EXPECT_EQ(rows[0].ifEntry.ifType, MIB_IF_TYPE_LOOPBACK);
    EXPECT_EQ(rows[1].ipAdEntAddr, kCard);
    EXPECT_EQ(rows[1].ipAdEntNetMask, 0xFFFFFF00u);
    EXPECT_EQ(rows[1].ipAdEntIfIndex, 2u);
    EXPECT_EQ(rows[1].ipAdEntReasmMaxSize, 65535u);
    // SetUp gave only index, name and type; the MTU, hardware address and counters expected here
    // come from the fake.
    EXPECT_EQ(rows[1].ifEntry.ifDescr, "eth0");
    EXPECT_EQ(rows[1].ifEntry.ifType, MIB_IF_TYPE_ETHERNET);
    EXPECT_EQ(rows[1].ifEntry.ifMtu, 1500u);
    EXPECT_EQ(rows[1].ifEntry.ifPhysAddressLength, 6u);
    EXPECT_EQ(rows[1].ifEntry.ifPhysAddress[5], 2);
    EXPECT_EQ(rows[1].ifEntry.ifOutOctets, 4000u);
}

TEST_F(MibTableTest, FindAndRefreshFollowTheCounters) {
    CMibTable table;
    CMibIpAddrEntry entry;
    // No load call comes first: the lookup loads the table itself, as the IsLoaded check after it
    // shows.
    ASSERT_TRUE(table.FindIpAddrEntry(kCard, entry));
    EXPECT_TRUE(table.IsLoaded());
    EXPECT_EQ(entry.ifEntry.ifInOctets, 2000u);
    // Position 1 in the vector is eth0, whose interface index is 2.
    m_Tables->interfaces[1].inOctets = 123456;
    m_Tables->interfaces[1].speed = 10;
    // The row is refreshed on its own, without reloading the table it came from.
    ASSERT_TRUE(entry.Refresh());
    EXPECT_EQ(entry.ifEntry.ifInOctets, 123456u);
    EXPECT_EQ(entry.ifEntry.ifSpeed, 10u);
    EXPECT_FALSE(table.FindIpAddrEntry(0x0A000001, entry));

    // A row whose address went away no longer refreshes.
    m_Tables->addresses.pop_back();
    // The pop_back removed kCard, the last address and the one this row stands for.
    EXPECT_FALSE(entry.Refresh());
}

TEST_F(MibTableTest, AddressOfInterface) {
    CMibTable table;
    // Works on a table that was not loaded beforehand. Zero means no address, and the result does
    // not tell an interface without one (3) from an unknown index (99).
    EXPECT_EQ(table.GetAddressOfInterface(2), kCard);
    EXPECT_EQ(table.GetAddressOfInterface(3), 0u);  // ppp0 has no address
    EXPECT_EQ(table.GetAddressOfInterface(99), 0u);
}

TEST_F(MibTableTest, RowThatDoesNotLoadIsNotKept) {
    m_Tables->addresses.push_back({0x0A000001, 42, 0xFF000000, 1, 65535});  // no interface 42
    CMibTable table;
    EXPECT_TRUE(table.LoadIpAddrTable());
    EXPECT_EQ(table.GetRowCount(), 2u);
    // Loading again gives the same rows, not twice as many.
    EXPECT_TRUE(table.LoadIpAddrTable());
    EXPECT_EQ(table.GetRowCount(), 2u);
}

TEST_F(MibTableTest, RouteTableInHostOrder) {
    // The first is a default route, destination and mask 0, through 192.168.10.254. The second
    // names no type, so the MIB_ROUTE_TYPE_DIRECT expected below is the fake's default.
    m_Tables->routes = {
        {.destination = 0,
         .ifIndex = 2,
         .metric1 = 100,
         .nextHop = 0xC0A80AFE,
         .type = MIB_ROUTE_TYPE_INDIRECT,
         .protocol = MIB_ROUTE_PROTO_NETMGMT,
         .mask = 0},
        {.destination = 0xC0A80A00, .ifIndex = 2, .metric1 = 0, .nextHop = kCard, .mask = 0xFFFFFF00}};
    CMibTable table;
    EXPECT_TRUE(table.LoadRouteTable());
    EXPECT_TRUE(table.IsLoaded());
    const auto rows = table.GetRouteEntries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ipRouteDest, 0u);
    EXPECT_EQ(rows[0].ipRouteNextHop, 0xC0A80AFEu);
    EXPECT_EQ(rows[0].ipRouteMetric1, 100u);
    // The route sets only metric1; an unused metric reads as -1, which is 0xFFFFFFFF in a DWORD.
    EXPECT_EQ(rows[0].ipRouteMetric2, 0xFFFFFFFFu);
    EXPECT_EQ(rows[0].ipRouteType, MIB_ROUTE_TYPE_INDIRECT);
    EXPECT_EQ(rows[0].ipRouteProto, MIB_ROUTE_PROTO_NETMGMT);
    EXPECT_EQ(rows[1].ipRouteDest, 0xC0A80A00u);
    EXPECT_EQ(rows[1].ipRouteMask, 0xFFFFFF00u);
    EXPECT_EQ(rows[1].ipRouteIfIndex, 2u);
    EXPECT_EQ(rows[1].ipRouteType, MIB_ROUTE_TYPE_DIRECT);

    m_Tables->routes.pop_back();
    // A reload replaces the rows: one is left after the pop_back, not the old two with another
    // added.
    EXPECT_TRUE(table.ReloadRouteTable());
    EXPECT_EQ(table.GetRowCount(), 1u);
}

TEST_F(MibTableTest, RouteAddedBetweenColumnWalksAddsNoRow) {
    m_Tables->routes = {{.destination = 0x0A000000, .ifIndex = 2, .mask = 0xFF000000},
                        {.destination = 0x0B000000, .ifIndex = 2, .mask = 0xFF000000}};
    // Column 1 takes three GET-NEXTs (two rows, then the step out of the column).
    m_Tables->beforeRouteRead = [](FakeMibTables& tables) {
        if (tables.routeReads == 3) {
            tables.routes.push_back({.destination = 0x0C000000, .ifIndex = 3, .mask = 0xFF000000});
        }
    };
    CMibTable table;
    EXPECT_TRUE(table.LoadRouteTable());
    const auto rows = table.GetRouteEntries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].ipRouteDest, 0x0B000000u);
    EXPECT_EQ(rows[1].ipRouteMask, 0xFF000000u);
}

// Every MIB-II TCP state: only opening and open connections on the address count.
TEST_F(MibTableTest, ActiveTcpConnectionStates) {
    // Relies on the state constants being consecutive, from CLOSED up to DELETE_TCB.
    for (DWORD state = MIB_TCP_STATE_CLOSED; state <= MIB_TCP_STATE_DELETE_TCB; ++state) {
        // The loopback connection stays established in every round, so a check that ignored the
        // address would answer true for kCard even in the closed states.
        m_Tables->connections = {{MIB_TCP_STATE_ESTAB, kLoopback, 80, kLoopback, 40000},
                                 {state, kCard, 8080, 0xC0A80A02, 50000}};
        const bool active = state == MIB_TCP_STATE_SYN_SENT || state == MIB_TCP_STATE_SYN_RCVD ||
                            state == MIB_TCP_STATE_ESTAB;
        EXPECT_EQ(HasActiveTcpConnection(kCard), active) << "state " << state;
    }
    m_Tables->connections.clear();
    // Loopback had an established connection in each round above; with the list empty it has none.
    EXPECT_FALSE(HasActiveTcpConnection(kLoopback));
}

TEST(MibOid, HoldsAtMost255SubIdentifiers) {
    CMibOid oid{1, 3, 6};
    EXPECT_FALSE(oid.Assign(SnmpOid(256, 1)));
    // A refused Assign leaves the old value in place, here the three numbers 1.3.6.
    EXPECT_EQ(oid.Length(), 3u);
    EXPECT_TRUE(oid.Assign(SnmpOid(255, 1)));
    // The identifier is already full at 255, so even one more number is refused.
    EXPECT_FALSE(oid.Append({1}));
    EXPECT_TRUE(oid.StartsWith(CMibOid{1, 1}));
    // A shorter identifier cannot start with a longer one, though the part they share is equal.
    EXPECT_FALSE(CMibOid{1}.StartsWith(CMibOid{1, 1}));
}

}  // namespace
}  // namespace kelvane
