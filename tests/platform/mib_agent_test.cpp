/*
 * Runs SNMP GET and GET-NEXT queries against an agent whose tables come from a fake source held in
 * memory. The tests fill or change the shared tables, send object identifiers through the agent,
 * and check the name, type and value that come back in the same binding list. An identifier is a
 * table column followed by the row's index, so the expected names spell out both. The fixture's
 * agent has a copy lifetime of zero, while the cache test builds its own with an hour.
 */
#include "platform/mib_agent.h"

#include <gtest/gtest.h>

#include "tests/support/fake_mib_source.h"

namespace kelvane {
namespace {

using testing::FakeInterface;
using testing::FakeMibSource;
using testing::FakeMibTables;

class MibAgentTest : public ::testing::Test {
  protected:
    MibAgentTest() : m_Tables(std::make_shared<FakeMibTables>()) {
        m_Tables->interfaces = {FakeInterface(7, "eth0", MIB_IF_TYPE_ETHERNET),
                                FakeInterface(1, "lo", MIB_IF_TYPE_LOOPBACK)};
        m_Tables->addresses = {{0x7F000001, 1, 0xFF000000, 1, 65535}, {0x0A000001, 7, 0xFFFFFF00, 1, 65535}};
        m_Tables->connections = {{MIB_TCP_STATE_ESTAB, 0x0A000001, 80, 0x0A000002, 5000}};
    }

    // Sends one name and returns the binding as the agent rewrote it: for GET-NEXT its name is the
    // following cell, which the walk feeds into the next call. Status and index start at -1, so a
    // status left unwritten fails the check.
    SnmpVarBind Ask(BYTE type, SnmpOid name, LONG expectedStatus = SNMP_ERRORSTATUS_NOERROR) {
        SnmpVarBindList bindings{SnmpVarBind{std::move(name), {}}};
        LONG status = -1;
        LONG index = -1;
        EXPECT_TRUE(m_Agent.Query(type, bindings, status, index));
        EXPECT_EQ(status, expectedStatus);
        return bindings.front();
    }

    // Declared before the agent, because members are initialised in this order and the agent's
    // source is built from this pointer. The test keeps its share, so it can change rows after the
    // agent exists.
    std::shared_ptr<FakeMibTables> m_Tables;
    MibAgent m_Agent{std::make_unique<FakeMibSource>(m_Tables), std::chrono::milliseconds(0)};
};

TEST_F(MibAgentTest, GetAnswersTypedValues) {
    // Column 2 of the interface table, row 7: the trailing number is the interface index, not the
    // position in the list.
    const SnmpVarBind descr = Ask(SNMP_PDU_GET, {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 7});
    EXPECT_EQ(descr.value.type, ASN_OCTETSTRING);
    EXPECT_EQ(std::string(descr.value.octets.begin(), descr.value.octets.end()), "eth0");
    const SnmpVarBind in = Ask(SNMP_PDU_GET, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 7});
    EXPECT_EQ(in.value.type, ASN_COUNTER32);
    EXPECT_EQ(in.value.number, 7000u);
    const SnmpVarBind mask = Ask(SNMP_PDU_GET, {1, 3, 6, 1, 2, 1, 4, 20, 1, 3, 10, 0, 0, 1});
    EXPECT_EQ(mask.value.type, ASN_IPADDRESS);
    EXPECT_EQ(mask.value.octets, (std::vector<BYTE>{255, 255, 255, 0}));
}

TEST_F(MibAgentTest, GetOfAMissingObjectIsNoSuchName) {
    // The first name exists and the second asks for interface 9, which does not. The error index
    // counts from 1, hence 2.
    SnmpVarBindList bindings{{{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 7}, {}},
                             {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 9}, {}}};
    LONG status = 0;
    LONG index = 0;
    EXPECT_TRUE(m_Agent.Query(SNMP_PDU_GET, bindings, status, index));
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(index, 2);
    Ask(SNMP_PDU_GET, {1, 3, 6, 1, 2, 1, 3}, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_FALSE(m_Agent.Query(0xA3, bindings, status, index));  // SET is not served
}

// GET-NEXT walks rows in index order, passes from column to column and from table to table, and
// says where the tables end.
TEST_F(MibAgentTest, GetNextWalksInIdentifierOrder) {
    // A column without a row index sorts before its first cell, so the answer is row 1. After row
    // 7, the last one, the walk goes on to row 1 of column 2.
    SnmpVarBind b = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 2, 2, 1, 1});
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 1}));
    b = Ask(SNMP_PDU_GETNEXT, b.name);
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 7}));
    b = Ask(SNMP_PDU_GETNEXT, b.name);
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 1}));

    // Addresses are indexed by their four bytes: 10.0.0.1 before 127.0.0.1.
    b = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 4, 20, 1, 1});
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 10, 0, 0, 1}));
    // From the last interface cell to the first address cell (no routes, no gap in between).
    b = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 2, 2, 1, 21, 7});
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 10, 0, 0, 1}));
    // From a name between the tables.
    b = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 5});
    // A connection's index is local address, local port, remote address and remote port, ten
    // numbers in all after the column.
    EXPECT_EQ(b.name, (SnmpOid{1, 3, 6, 1, 2, 1, 6, 13, 1, 1, 10, 0, 0, 1, 80, 10, 0, 0, 2, 5000}));
    EXPECT_EQ(b.value.number, MIB_TCP_STATE_ESTAB);
    // Past the last connection cell nothing follows.
    b = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 6, 13, 1, 5, 10, 0, 0, 1, 80, 10, 0, 0, 2, 5000});
    // The end is told by the value's type; the status is still no error, as Ask checks by default.
    EXPECT_EQ(b.value.type, SNMP_EXCEPTION_ENDOFMIBVIEW);
}

TEST_F(MibAgentTest, OneRoutePerDestinationTheLowestMetric) {
    m_Tables->routes = {{.destination = 0x0A000000, .ifIndex = 7, .metric1 = 20, .nextHop = 0x0A0000FE},
                        {.destination = 0x0A000000, .ifIndex = 1, .metric1 = 5, .nextHop = 0x0A000001}};
    const SnmpVarBind ifIndex = Ask(SNMP_PDU_GET, {1, 3, 6, 1, 2, 1, 4, 21, 1, 2, 10, 0, 0, 0});
    EXPECT_EQ(ifIndex.value.number, 1u);
    // The next cell is column 3 of the same destination: the losing route leaves no second row in
    // column 2.
    const SnmpVarBind next = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 4, 21, 1, 2, 10, 0, 0, 0});
    EXPECT_EQ(next.name, (SnmpOid{1, 3, 6, 1, 2, 1, 4, 21, 1, 3, 10, 0, 0, 0}));
}

TEST(MibAgentCache, CopyIsKeptForItsLifetime) {
    auto tables = std::make_shared<FakeMibTables>();
    tables->interfaces = {FakeInterface(1, "lo", MIB_IF_TYPE_LOOPBACK)};
    MibAgent agent(std::make_unique<FakeMibSource>(tables), std::chrono::hours(1));
    SnmpVarBindList bindings{{{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, {}}};
    LONG status = 0;
    LONG index = 0;
    ASSERT_TRUE(agent.Query(SNMP_PDU_GET, bindings, status, index));
    // The first query has already taken the copy, so the change to 42 stays unseen for the hour
    // and the second answer is still 1000.
    tables->interfaces[0].inOctets = 42;
    ASSERT_TRUE(agent.Query(SNMP_PDU_GET, bindings, status, index));
    EXPECT_EQ(bindings[0].value.number, 1000u);
}

}  // namespace
}  // namespace kelvane
