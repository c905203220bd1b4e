// The MIB-II tables of the network namespace the process runs in. Interfaces and their IPv4
// addresses come from getifaddrs, the rest of an interface row from /sys/class/net and the counters
// of /proc/net/dev; routes from /proc/net/route, connections from /proc/net/tcp and tcp6.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/mib_source.h"
#include "platform/proc_net_tables.h"

namespace kelvane {

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error, so the callers
// below treat empty text as "no value". The stream is read to its end without asking for a size
// first, because files under /proc report a size of 0.
std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The kernel ends an attribute with a newline, which is cut here so that callers can compare and
// parse the bare value. `attribute` may lead into a subdirectory, as "phy80211/name" does.
std::string SysNetValue(const std::string& interfaceName, const char* attribute) {
    std::string value = ReadTextFile("/sys/class/net/" + interfaceName + "/" + attribute);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// The whole text must be one number: "1500" gives 1500, while "1500x" stops after four characters
// and gives `fallback`. Empty text and a value out of range make stoll throw, which ends in
// `fallback` too.
long long SysNetNumber(const std::string& interfaceName, const char* attribute, long long fallback) {
    const std::string text = SysNetValue(interfaceName, attribute);
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        return used == text.size() ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// MIB-II counters are 32 bits wide and wrap, so the upper half is dropped rather than clamped:
// 4294967301 becomes 5.
DWORD Low32(unsigned long long value) {
    return static_cast<DWORD>(value & 0xFFFFFFFFu);
}

DWORD MibTypeOfHardware(unsigned short hardwareType, const std::string& name) {
    switch (hardwareType) {
        case ARPHRD_ETHER:
            // Wireless adapters normally present themselves as Ethernet; only the phy80211 entry
            // in sysfs tells them apart.
            return SysNetValue(name, "phy80211/name").empty() ? MIB_IF_TYPE_ETHERNET : MIB_IF_TYPE_IEEE80211;
        case ARPHRD_IEEE80211:
            return MIB_IF_TYPE_IEEE80211;
        case ARPHRD_LOOPBACK:
            return MIB_IF_TYPE_LOOPBACK;
        case ARPHRD_PPP:
            return MIB_IF_TYPE_PPP;
        case ARPHRD_SLIP:
        case ARPHRD_CSLIP:
            return MIB_IF_TYPE_SLIP;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
            return MIB_IF_TYPE_TUNNEL;
        default:
            return MIB_IF_TYPE_OTHER;
    }
}

// Linux says "unknown" for interfaces without a carrier notion (loop-back, dummy); their flags tell.
DWORD OperStatus(const std::string& name, unsigned flags) {
    const std::string state = SysNetValue(name, "operstate");
    if (state == "up") {
        return MIB_IF_STATUS_UP;
    }
    if (state == "testing") {
        return MIB_IF_STATUS_TESTING;
    }
    // An unreadable state counts as "unknown". Both flags are needed then: an interface that is
    // IFF_UP but not IFF_RUNNING is reported as down.
    if (state == "unknown" || state.empty()) {
        return (flags & IFF_UP) && (flags & IFF_RUNNING) ? MIB_IF_STATUS_UP : MIB_IF_STATUS_DOWN;
    }
    // Every other state, such as "dormant" or "lowerlayerdown", cannot pass traffic and is
    // reported as down.
    return MIB_IF_STATUS_DOWN;
}

// The kernel gives megabits per second, and -1 or a failing read when the speed is not known; both
// become 0. The result is clamped, not wrapped: 1000 gives 1000000000, but 10000 would be 10^10
// and gives 4294967295.
DWORD SpeedInBits(const std::string& name) {
    const long long megabits = SysNetNumber(name, "speed", 0);
    if (megabits <= 0) {
        return 0;
    }
    const long long bits = megabits * 1000000LL;
    return bits > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                    : static_cast<DWORD>(bits);
}

void FillCounters(MibInterfaceRow& row, const ProcNetDevCounters& c) {
    row.inOctets = Low32(c.rxBytes);
    row.inNUcastPkts = Low32(c.rxMulticast);
    // The received packet count includes multicast, so 100 packets with 8 multicast leave 92
    // unicast. Without the comparison, a multicast count above the total would come out as a huge
    // number.
    row.inUcastPkts = Low32(c.rxPackets >= c.rxMulticast ? c.rxPackets - c.rxMulticast : 0);
    row.inDiscards = Low32(c.rxDrops);
    row.inErrors = Low32(c.rxErrors);
    row.outOctets = Low32(c.txBytes);
    row.outUcastPkts = Low32(c.txPackets);
    row.outDiscards = Low32(c.txDrops);
    row.outErrors = Low32(c.txErrors);
}

// `entry` must be of family AF_PACKET, since its address is read as a sockaddr_ll; ReadInterfaces
// passes no others.
MibInterfaceRow InterfaceRow(const ifaddrs& entry,
                             const std::map<std::string, ProcNetDevCounters>& counters) {
    const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    const std::string name = entry.ifa_name;
    MibInterfaceRow row;
    row.index = static_cast<DWORD>(link.sll_ifindex);
    row.description = name;
    row.type = MibTypeOfHardware(link.sll_hatype, name);
    row.mtu = static_cast<DWORD>(SysNetNumber(name, "mtu", 0));
    row.speed = SpeedInBits(name);
    // sll_addr has room for 8 bytes, while sll_halen can name a longer hardware address (20 for
    // InfiniBand). The limit keeps the reads below inside the array.
    const std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
    // An all-zero address (the loop-back's) is no physical address at all.
    if (std::any_of(link.sll_addr, link.sll_addr + length, [](unsigned char b) { return b != 0; })) {
        row.physicalAddress.assign(link.sll_addr, link.sll_addr + length);
    }
    row.adminStatus = (entry.ifa_flags & IFF_UP) ? MIB_IF_STATUS_UP : MIB_IF_STATUS_DOWN;
    row.operStatus = OperStatus(name, entry.ifa_flags);
    // The counters were read before the interface list, so an interface that appeared in between
    // has none and keeps the row's initial values.
    if (const auto found = counters.find(name); found != counters.end()) {
        FillCounters(row, found->second);
    }
    return row;
}

DWORD HostOrder(const sockaddr* address) {
    return address == nullptr ? 0 : ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// An address with a label ("eth0:1") belongs to the interface before the colon.
DWORD IndexOfInterface(const std::string& name) {
    // Without a colon, find answers npos and substr keeps the whole name. The index is 0 when the
    // interface no longer exists.
    return if_nametoindex(name.substr(0, name.find(':')).c_str());
}

// Owns the list of getifaddrs. The entries handed to a visitor point into it, so they must not be
// kept beyond this object's life. After a failed call the list is null and ForEach visits nothing,
// which leaves the tables empty.
class InterfaceAddresses {
  public:
    InterfaceAddresses() {
        if (getifaddrs(&m_List) != 0) {
            m_List = nullptr;
        }
    }
    ~InterfaceAddresses() {
        if (m_List != nullptr) {
            freeifaddrs(m_List);
        }
    }
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    template <typename Visit>
    void ForEach(int family, Visit visit) const {
        for (const ifaddrs* entry = m_List; entry != nullptr; entry = entry->ifa_next) {
            // getifaddrs also lists interfaces without an address, where ifa_addr is null.
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == family) {
                visit(*entry);
            }
        }
    }

  private:
    ifaddrs* m_List = nullptr;
};

class SystemMibSource final : public MibSource {
  public:
    std::vector<MibInterfaceRow> ReadInterfaces() override {
        const auto counters = ParseProcNetDev(ReadTextFile("/proc/net/dev"));
        std::vector<MibInterfaceRow> rows;
        // The AF_PACKET entries cover interfaces that have no IPv4 address as well. The temporary
        // lives until the whole statement ends, so the list is still there while the rows are
        // built.
        InterfaceAddresses().ForEach(
            AF_PACKET, [&](const ifaddrs& entry) { rows.push_back(InterfaceRow(entry, counters)); });
        return rows;
    }

    std::vector<MibIpAddressRow> ReadIpAddresses() override {
        std::vector<MibIpAddressRow> rows;
        InterfaceAddresses().ForEach(AF_INET, [&](const ifaddrs& entry) {
            MibIpAddressRow row;
            row.address = HostOrder(entry.ifa_addr);
            row.ifIndex = IndexOfInterface(entry.ifa_name);
            row.netMask = HostOrder(entry.ifa_netmask);
            // ifa_broadaddr shares its storage with the peer address of a point-to-point link;
            // only IFF_BROADCAST says that it holds a broadcast address.
            const bool hasBroadcast = (entry.ifa_flags & IFF_BROADCAST) && entry.ifa_broadaddr != nullptr;
            // MIB-II wants just the lowest bit of the broadcast address: 1 for 192.168.1.255.
            row.broadcastBit = hasBroadcast ? (HostOrder(entry.ifa_broadaddr) & 1) : 0;
            rows.push_back(row);
        });
        return rows;
    }

    std::vector<MibRouteRow> ReadRoutes() override {
        // Read once for the whole table, to look up the next hops of direct routes.
        const auto addresses = ReadIpAddresses();
        std::vector<MibRouteRow> rows;
        for (const ProcNetRoute& route : ParseProcNetRoute(ReadTextFile("/proc/net/route"))) {
            if (!(route.flags & PROC_ROUTE_UP)) {
                continue;
            }
            rows.push_back(RouteRow(route, addresses));
        }
        return rows;
    }

    std::vector<MibTcpConnectionRow> ReadTcpConnections() override {
        auto rows = ParseProcNetTcp(ReadTextFile("/proc/net/tcp"), false);
        auto mapped = ParseProcNetTcp(ReadTextFile("/proc/net/tcp6"), true);
        rows.insert(rows.end(), mapped.begin(), mapped.end());
        return rows;
    }

  private:
    // A route without a gateway reaches its destination directly; MIB-II then names the agent's own
    // address on that interface as the next hop.
    static MibRouteRow RouteRow(const ProcNetRoute& route, const std::vector<MibIpAddressRow>& addresses) {
        MibRouteRow row;
        row.destination = route.destination;
        row.ifIndex = IndexOfInterface(route.interfaceName);
        row.metric1 = route.metric;
        row.mask = route.mask;
        row.nextHop = route.gateway;
        // Reject is tested first, so it wins over a gateway flag. A route with neither flag keeps
        // the type the row started with.
        if (route.flags & PROC_ROUTE_REJECT) {
            row.type = MIB_ROUTE_TYPE_INVALID;
        } else if (route.flags & PROC_ROUTE_GATEWAY) {
            row.type = MIB_ROUTE_TYPE_INDIRECT;
        }
        row.protocol = (route.flags & PROC_ROUTE_GATEWAY) ? MIB_ROUTE_PROTO_NETMGMT : MIB_ROUTE_PROTO_LOCAL;
        if (row.type == MIB_ROUTE_TYPE_DIRECT) {
            // The first address listed for the interface wins. When it has none, nextHop stays the
            // route's own gateway value.
            for (const MibIpAddressRow& address : addresses) {
                if (address.ifIndex == row.ifIndex) {
                    row.nextHop = address.address;
                    break;
                }
            }
        }
        return row;
    }
};

}  // namespace

std::unique_ptr<MibSource> MakeSystemMibSource() {
    return std::make_unique<SystemMibSource>();
}

}  // namespace kelvane
