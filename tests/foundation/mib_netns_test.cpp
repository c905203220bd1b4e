// The MIB-II tables of a real machine: a network namespace of our own with a known interface.
// The outer test makes the namespace and runs this program again inside it ("ip netns exec", which
// also mounts the namespace's /sys), where the inner test reads the tables. No packet leaves the
// namespace.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/mib_table.h"

namespace kelvane {
namespace {

constexpr const char* kInsideVariable = "KELVANE_TEST_INSIDE_NETNS";
constexpr DWORD kCardAddress = 0x0A4D0001;  // 10.77.0.1/24 on kv0
constexpr DWORD kLoopback = 0x7F000001;

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A namespace with lo up, kv0 holding 10.77.0.1/24 and kv1 without an address: dummy interfaces
// where the kernel has them, else the two ends of a veth pair, both inside the namespace.
class NetworkNamespace {
  public:
    NetworkNamespace() : m_Name("kelvane-mib-" + std::to_string(getpid())) {
        if (!Run("ip netns add " + m_Name)) {
            return;
        }
        m_Created = true;
        const std::string ip = "ip -n " + m_Name + " ";
        const bool links = (Run(ip + "link add kv0 type dummy") && Run(ip + "link add kv1 type dummy")) ||
                           Run(ip + "link add kv0 type veth peer name kv1");
        m_Ready = links && Run(ip + "addr add 10.77.0.1/24 dev kv0") && Run(ip + "link set kv0 up") &&
                  Run(ip + "link set kv1 up") && Run(ip + "link set lo up");
    }
    ~NetworkNamespace() {
        if (m_Created) {
            Run("ip netns del " + m_Name);
        }
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Ready() const { return m_Ready; }
    const std::string& Name() const { return m_Name; }

  private:
    std::string m_Name;
    bool m_Created = false;
    bool m_Ready = false;
};

TEST(MibNetworkNamespace, TablesOfAKnownInterface) {
    NetworkNamespace ns;
    if (!ns.Ready()) {
        GTEST_SKIP() << "cannot make a network namespace with an interface (needs root and iproute2)";
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "ip netns exec " + ns.Name() + " env " + kInsideVariable + "=1 '" + self +
                                "' --gtest_filter='MibInsideNamespace.*'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tables inside the namespace were not as expected (see above)";
}

class MibInsideNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(kInsideVariable) == nullptr) {
            GTEST_SKIP()
                << "runs inside the namespace that MibNetworkNamespace.TablesOfAKnownInterface makes";
        }
        // Every query reads the kernel's tables afresh, so each step sees the sockets just made.
        theSnmpExtensionAgent.ReplaceSource(MakeSystemMibSource(), std::chrono::milliseconds(0));
    }
};

TEST_F(MibInsideNamespace, AddressAndRouteTables) {
    CMibTable addresses;
    ASSERT_TRUE(addresses.LoadIpAddrTable());
    const auto rows = addresses.GetIpAddrEntries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ipAdEntAddr, kCardAddress);
    EXPECT_EQ(rows[0].ipAdEntNetMask, 0xFFFFFF00u);
    EXPECT_EQ(rows[0].ipAdEntIfIndex, if_nametoindex("kv0"));
    EXPECT_EQ(rows[0].ipAdEntBcastAddr, 1u);
    EXPECT_EQ(rows[0].ifEntry.ifDescr, "kv0");
    EXPECT_EQ(rows[0].ifEntry.ifType, MIB_IF_TYPE_ETHERNET);
    EXPECT_EQ(rows[0].ifEntry.ifMtu, 1500u);
    EXPECT_EQ(rows[0].ifEntry.ifPhysAddressLength, 6u);
    EXPECT_EQ(rows[0].ifEntry.ifOperStatus, MIB_IF_STATUS_UP);
    EXPECT_EQ(rows[1].ipAdEntAddr, kLoopback);
    EXPECT_EQ(rows[1].ipAdEntNetMask, 0xFF000000u);
    EXPECT_EQ(rows[1].ifEntry.ifDescr, "lo");
    EXPECT_EQ(rows[1].ifEntry.ifType, MIB_IF_TYPE_LOOPBACK);
    EXPECT_EQ(rows[1].ifEntry.ifPhysAddressLength, 0u);

    EXPECT_EQ(addresses.GetAddressOfInterface(if_nametoindex("kv0")), kCardAddress);
    EXPECT_EQ(addresses.GetAddressOfInterface(if_nametoindex("kv1")), 0u);

    CMibTable routes;
    routes.LoadRouteTable();
    const auto routeRows = routes.GetRouteEntries();
    ASSERT_EQ(routeRows.size(), 1u);
    EXPECT_EQ(routeRows[0].ipRouteDest, 0x0A4D0000u);
    EXPECT_EQ(routeRows[0].ipRouteMask, 0xFFFFFF00u);
    EXPECT_EQ(routeRows[0].ipRouteIfIndex, if_nametoindex("kv0"));
    EXPECT_EQ(routeRows[0].ipRouteType, MIB_ROUTE_TYPE_DIRECT);
    EXPECT_EQ(routeRows[0].ipRouteNextHop, kCardAddress);
}

// A socket closed at the end of the scope.
class Socket {
  public:
    explicit Socket(int family) : m_Fd(socket(family, SOCK_STREAM, 0)) {}
    ~Socket() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_Fd; }

  private:
    int m_Fd;
};

sockaddr_in Ipv4(DWORD address, in_port_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = port;
    return a;
}

in_port_t BoundPort(int fd) {
    sockaddr_in6 a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return a.sin6_port;  // sin_port and sin6_port share their place
}

TEST_F(MibInsideNamespace, ActiveTcpConnections) {
    Socket listener(AF_INET);
    sockaddr_in card = Ipv4(kCardAddress, 0);
    ASSERT_EQ(bind(listener.Fd(), reinterpret_cast<sockaddr*>(&card), sizeof card), 0);
    ASSERT_EQ(listen(listener.Fd(), 4), 0);
    EXPECT_FALSE(HasActiveTcpConnection(kCardAddress)) << "a listening socket is no connection";

    Socket client(AF_INET);
    sockaddr_in server = Ipv4(kCardAddress, BoundPort(listener.Fd()));
    ASSERT_EQ(connect(client.Fd(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    EXPECT_TRUE(HasActiveTcpConnection(kCardAddress));
    EXPECT_FALSE(HasActiveTcpConnection(kLoopback));

    // A dual-stack socket's IPv4 connections are listed in tcp6 under mapped addresses.
    Socket listener6(AF_INET6);
    int off = 0;
    setsockopt(listener6.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(listener6.Fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener6.Fd(), 4), 0);
    Socket client6(AF_INET6);
    setsockopt(client6.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = BoundPort(listener6.Fd());
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    ASSERT_EQ(connect(client6.Fd(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    EXPECT_TRUE(HasActiveTcpConnection(kLoopback));
}

}  // namespace
}  // namespace kelvane
