#pragma once
// The machine's network tables as the MIB-II agent serves them: interfaces, IPv4 addresses, IPv4
// routes and TCP connections over IPv4. A source reads a fresh copy on every call; the agent
// (mib_agent.h) decides how long a copy is used. The system source reads the kernel's tables; tests
// give the agent a source of their own.
//
// Values are already in MIB-II terms (RFC 1213 numbering); addresses are in host byte order.

#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

// ifType values used by the system source.
inline constexpr DWORD MIB_IF_TYPE_OTHER = 1;
inline constexpr DWORD MIB_IF_TYPE_ETHERNET = 6;
inline constexpr DWORD MIB_IF_TYPE_IEEE80211 = 71;
inline constexpr DWORD MIB_IF_TYPE_PPP = 23;
inline constexpr DWORD MIB_IF_TYPE_LOOPBACK = 24;
inline constexpr DWORD MIB_IF_TYPE_SLIP = 28;
inline constexpr DWORD MIB_IF_TYPE_TUNNEL = 131;

// ifAdminStatus and ifOperStatus.
inline constexpr DWORD MIB_IF_STATUS_UP = 1;
inline constexpr DWORD MIB_IF_STATUS_DOWN = 2;
inline constexpr DWORD MIB_IF_STATUS_TESTING = 3;

// ipRouteType and ipRouteProto.
inline constexpr DWORD MIB_ROUTE_TYPE_INVALID = 2;
inline constexpr DWORD MIB_ROUTE_TYPE_DIRECT = 3;
inline constexpr DWORD MIB_ROUTE_TYPE_INDIRECT = 4;
inline constexpr DWORD MIB_ROUTE_PROTO_LOCAL = 2;
inline constexpr DWORD MIB_ROUTE_PROTO_NETMGMT = 3;

// tcpConnState.
inline constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
inline constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
inline constexpr DWORD MIB_TCP_STATE_SYN_SENT = 3;
inline constexpr DWORD MIB_TCP_STATE_SYN_RCVD = 4;
inline constexpr DWORD MIB_TCP_STATE_ESTAB = 5;
inline constexpr DWORD MIB_TCP_STATE_FIN_WAIT1 = 6;
inline constexpr DWORD MIB_TCP_STATE_FIN_WAIT2 = 7;
inline constexpr DWORD MIB_TCP_STATE_CLOSE_WAIT = 8;
inline constexpr DWORD MIB_TCP_STATE_LAST_ACK = 9;
inline constexpr DWORD MIB_TCP_STATE_CLOSING = 10;
inline constexpr DWORD MIB_TCP_STATE_TIME_WAIT = 11;
inline constexpr DWORD MIB_TCP_STATE_DELETE_TCB = 12;

struct MibInterfaceRow {
    DWORD index = 0;
    std::string description;
    DWORD type = MIB_IF_TYPE_OTHER;
    DWORD mtu = 0;
    DWORD speed = 0;  // bits per second
    std::vector<BYTE> physicalAddress;
    DWORD adminStatus = MIB_IF_STATUS_DOWN;
    DWORD operStatus = MIB_IF_STATUS_DOWN;
    DWORD lastChange = 0;
    // Counters wrap at 32 bits, as MIB-II counters do.
    DWORD inOctets = 0, inUcastPkts = 0, inNUcastPkts = 0, inDiscards = 0, inErrors = 0, inUnknownProtos = 0;
    DWORD outOctets = 0, outUcastPkts = 0, outNUcastPkts = 0, outDiscards = 0, outErrors = 0, outQLen = 0;
};

struct MibIpAddressRow {
    DWORD address = 0;
    DWORD ifIndex = 0;
    DWORD netMask = 0;
    DWORD broadcastBit = 1;  // ipAdEntBcastAddr: the lowest bit of the broadcast address
    DWORD reassemblyMaxSize = 65535;
};

struct MibRouteRow {
    DWORD destination = 0;
    DWORD ifIndex = 0;
    LONG metric1 = 0, metric2 = -1, metric3 = -1, metric4 = -1, metric5 = -1;
    DWORD nextHop = 0;
    DWORD type = MIB_ROUTE_TYPE_DIRECT;
    DWORD protocol = MIB_ROUTE_PROTO_LOCAL;
    DWORD age = 0;
    DWORD mask = 0;
};

struct MibTcpConnectionRow {
    DWORD state = MIB_TCP_STATE_CLOSED;
    DWORD localAddress = 0;
    DWORD localPort = 0;
    DWORD remoteAddress = 0;
    DWORD remotePort = 0;
};

// Rows may come in any order and an interface may have several addresses; the agent sorts them.
// A failed read answers an empty table. Calls come from one thread at a time (the agent's lock).
class MibSource {
  public:
    virtual ~MibSource() = default;
    virtual std::vector<MibInterfaceRow> ReadInterfaces() = 0;
    virtual std::vector<MibIpAddressRow> ReadIpAddresses() = 0;
    virtual std::vector<MibRouteRow> ReadRoutes() = 0;
    virtual std::vector<MibTcpConnectionRow> ReadTcpConnections() = 0;
};

// The tables of the network namespace this process runs in (getifaddrs, /sys/class/net,
// /proc/net/dev, /proc/net/route, /proc/net/tcp and /proc/net/tcp6).
std::unique_ptr<MibSource> MakeSystemMibSource();

}  // namespace kelvane
