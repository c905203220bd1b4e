#pragma once
// Readers of the kernel's text tables below /proc/net, kept apart from the file access so that
// their parsing can be checked against fixed texts. Lines that do not parse are skipped.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mib_source.h"

namespace kelvane {

// One interface's line of /proc/net/dev, counters as the kernel keeps them.
struct ProcNetDevCounters {
    unsigned long long rxBytes = 0, rxPackets = 0, rxErrors = 0, rxDrops = 0, rxMulticast = 0;
    unsigned long long txBytes = 0, txPackets = 0, txErrors = 0, txDrops = 0;
};

// One line of /proc/net/route; addresses in host byte order.
struct ProcNetRoute {
    std::string interfaceName;
    DWORD destination = 0;
    DWORD gateway = 0;
    unsigned flags = 0;
    LONG metric = 0;
    DWORD mask = 0;
};

// Route flags of /proc/net/route.
inline constexpr unsigned PROC_ROUTE_UP = 0x0001;
inline constexpr unsigned PROC_ROUTE_GATEWAY = 0x0002;
inline constexpr unsigned PROC_ROUTE_REJECT = 0x0200;

// Interface name to counters.
std::map<std::string, ProcNetDevCounters> ParseProcNetDev(std::string_view text);

std::vector<ProcNetRoute> ParseProcNetRoute(std::string_view text);

// The rows of /proc/net/tcp, or of /proc/net/tcp6 when `ipv6` is set; of the latter only the
// connections between IPv4-mapped addresses, which are IPv4 connections of dual-stack sockets.
std::vector<MibTcpConnectionRow> ParseProcNetTcp(std::string_view text, bool ipv6);

// The MIB-II tcpConnState of a kernel TCP state number; MIB_TCP_STATE_CLOSED for unknown ones.
DWORD MibTcpStateFromKernel(unsigned kernelState);

}  // namespace kelvane
