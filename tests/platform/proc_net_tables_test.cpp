/*
 * Feeds fixed samples of the kernel's /proc/net text to the parsers and checks the rows they
 * return, so no test depends on the machine's own network. The samples cover device counters, IPv4
 * routes, and TCP sockets in both the IPv4 and the IPv6 layout. Addresses are expected in host
 * order, and TCP states as MIB-II numbers, for which the state mapping is also tested alone.
 */
#include "platform/proc_net_tables.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ProcNetTables, DevCounters) {
    // The eth0 byte count is 2^32 + 10, so a 32-bit counter would show 10. The last line has no
    // colon and no counters; it is skipped without losing the two good rows.
    const char* text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
        "colls "
        "carrier compressed\n"
        "    lo:    1234      10    0    0    0     0          0         0     1234      10    0    0    0   "
        "  0  "
        "     0          0\n"
        "  eth0: 4294967306  200    3    4    0     0          0        50     9000     100    5    6    0   "
        "  0 "
        "      0          0\n"
        "broken line\n";
    const auto counters = ParseProcNetDev(text);
    ASSERT_EQ(counters.size(), 2u);
    const ProcNetDevCounters& eth = counters.at("eth0");
    EXPECT_EQ(eth.rxBytes, 4294967306ull);
    EXPECT_EQ(eth.rxPackets, 200u);
    EXPECT_EQ(eth.rxErrors, 3u);
    EXPECT_EQ(eth.rxDrops, 4u);
    // Multicast is the eighth receive column; the three between it and the drops are passed over,
    // and the transmit columns begin right after it.
    EXPECT_EQ(eth.rxMulticast, 50u);
    EXPECT_EQ(eth.txBytes, 9000u);
    EXPECT_EQ(eth.txPackets, 100u);
    EXPECT_EQ(eth.txErrors, 5u);
    EXPECT_EQ(eth.txDrops, 6u);
    EXPECT_EQ(counters.at("lo").rxBytes, 1234u);
}

TEST(ProcNetTables, RoutesInHostOrder) {
    // The kernel prints each address as a little-endian word, so the bytes read backwards:
    // 0100A8C0 is C0 A8 00 01. The mask 00FFFFFF turns into 0xFFFFFF00 in the same way.
    const char* text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const auto routes = ParseProcNetRoute(text);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    EXPECT_EQ(routes[0].destination, 0u);
    EXPECT_EQ(routes[0].gateway, 0xC0A80001u);  // 192.168.0.1
    EXPECT_EQ(routes[0].flags, PROC_ROUTE_UP | PROC_ROUTE_GATEWAY);
    EXPECT_EQ(routes[0].metric, 100);
    EXPECT_EQ(routes[1].destination, 0xC0A80000u);
    EXPECT_EQ(routes[1].mask, 0xFFFFFF00u);
}

// Kernel TCP states and their MIB-II numbers.
TEST(ProcNetTables, TcpStatesMapToMibNumbers) {
    // Two kernel states share MIB number 4, namely 3 and 12, and the unknown state 99 falls back
    // to 1, closed.
    const struct {
        unsigned kernel;
        DWORD mib;
    } cases[] = {{1, 5}, {2, 3}, {3, 4},  {4, 6},   {5, 7},  {6, 11}, {7, 1},
                 {8, 8}, {9, 9}, {10, 2}, {11, 10}, {12, 4}, {99, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(MibTcpStateFromKernel(c.kernel), c.mib) << "kernel state " << c.kernel;
    }
}

TEST(ProcNetTables, TcpAndMappedTcp6Rows) {
    // Only the addresses are byte-swapped. Ports are plain hexadecimal, 1F90 being 8080 and C350
    // being 50000, and so is the state: 0A is 10, listening.
    const char* tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
        "   1: 0100A8C0:C350 0200A8C0:0050 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n";
    const auto rows = ParseProcNetTcp(tcp, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, MIB_TCP_STATE_LISTEN);
    EXPECT_EQ(rows[0].localAddress, 0x7F000001u);
    EXPECT_EQ(rows[0].localPort, 8080u);
    EXPECT_EQ(rows[1].state, MIB_TCP_STATE_ESTAB);
    EXPECT_EQ(rows[1].localAddress, 0xC0A80001u);
    EXPECT_EQ(rows[1].localPort, 50000u);
    EXPECT_EQ(rows[1].remoteAddress, 0xC0A80002u);
    EXPECT_EQ(rows[1].remotePort, 80u);

    // An IPv6 address is four words, each printed little-endian. In row 0 the third word,
    // FFFF0000, marks a mapped IPv4 address, and the last, 0100007F, holds 127.0.0.1.
    const char* tcp6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 0000000000000000FFFF00000100007F:0050 0000000000000000FFFF00000100007F:D431 01 0 0\n"
        "   1: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0 0\n";
    const auto mapped = ParseProcNetTcp(tcp6, true);
    ASSERT_EQ(mapped.size(), 1u);  // the pure IPv6 listener (::1) has no IPv4 row
    EXPECT_EQ(mapped[0].localAddress, 0x7F000001u);
    EXPECT_EQ(mapped[0].localPort, 80u);
    EXPECT_EQ(mapped[0].remotePort, 0xD431u);
    EXPECT_EQ(mapped[0].state, MIB_TCP_STATE_ESTAB);
}

}  // namespace
}  // namespace kelvane
