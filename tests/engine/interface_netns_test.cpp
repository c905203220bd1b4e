// The interface table, interface choice, reachability probes and the echo on a gateway with two
// veth interfaces. The outer test makes two network namespaces of its own: "gw", where this program
// runs again ("ip netns exec") as the gateway, and "far", which holds the peers:
//
//   gw  kv0 192.168.77.1/24  <->  far kp0 192.168.77.2/24   (the LAN side, private)
//   gw  kv1 198.51.100.1/24  <->  far kp1 198.51.100.2/24   (the Internet side, public)
//   far lo 203.0.113.2 (a public server) and 10.20.0.2 (a private one), routed from gw;
//   gw routes 203.0.113.99 through 198.51.100.3, which no one owns: a silent address.
//
// No packet leaves the two namespaces.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "foundation/snmp_extension_agent.h"
#include "platform/icmp_echo.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

// Marks the second run of this program. Without it the inside tests skip themselves, since on the
// plain machine their addresses do not exist.
constexpr const char* kInsideVariable = "KELVANE_TEST_INSIDE_NETNS";
// Carries the far namespace's name into the second run, where FarListener needs it to find the
// namespace's file.
constexpr const char* kFarVariable = "KELVANE_TEST_FAR_NETNS";
constexpr DWORD kFarServer = 0xCB007102;   // 203.0.113.2
constexpr DWORD kSilent = 0xCB007163;      // 203.0.113.99
constexpr DWORD kFarPrivate = 0x0A140002;  // 10.20.0.2
constexpr DWORD kFarWan = 0xC6336402;      // 198.51.100.2
// No test listens here, so a peer that exists refuses the connection at once. A refusal is an
// answer, and the probes count it as reached.
constexpr WORD kClosedPort = 20000;

// Discards the command's output. A command that cannot be started, exits with an error or is
// killed gives a non-zero status, and so false.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Owns both namespaces for the length of one test. The constructor cannot report failure, so
// callers must ask Ready() first; the destructor removes whatever part was made.
class GatewayNamespaces {
  public:
    // The process number in the names keeps two runs at the same time from meeting on one machine.
    GatewayNamespaces()
        : m_Gateway("kelvane-gw-" + std::to_string(getpid())),
          m_Far("kelvane-far-" + std::to_string(getpid())) {
        if (!Run("ip netns add " + m_Gateway)) {
            return;
        }
        // Noted at once, so that the destructor removes this namespace even if a later step fails.
        m_GatewayMade = true;
        if (!Run("ip netns add " + m_Far)) {
            return;
        }
        m_FarMade = true;
        const std::string gw = "ip -n " + m_Gateway + " ";
        const std::string far = "ip -n " + m_Far + " ";
        // Each veth pair is made with its second end already in the far namespace, so both pairs
        // exist before any address is given.
        bool ready = Run(gw + "link add kv0 type veth peer name kp0 netns " + m_Far) &&
                     Run(gw + "link add kv1 type veth peer name kp1 netns " + m_Far);
        const std::string commands[] = {
            gw + "addr add 192.168.77.1/24 dev kv0",
            gw + "addr add 198.51.100.1/24 dev kv1",
            far + "addr add 192.168.77.2/24 dev kp0",
            far + "addr add 198.51.100.2/24 dev kp1",
            far + "addr add 203.0.113.2/32 dev lo",
            far + "addr add 10.20.0.2/32 dev lo",
            gw + "link set lo up",
            gw + "link set kv0 up",
            gw + "link set kv1 up",
            far + "link set lo up",
            far + "link set kp0 up",
            far + "link set kp1 up",
            gw + "route add 203.0.113.0/24 via 198.51.100.2",
            gw + "route add 203.0.113.99/32 via 198.51.100.3",
            gw + "route add 10.20.0.0/16 via 192.168.77.2",
        };
        for (const std::string& command : commands) {
            // The first failure stops the rest, since later commands build on earlier ones.
            ready = ready && Run(command);
        }
        m_Ready = ready;
    }
    ~GatewayNamespaces() {
        if (m_FarMade) {
            Run("ip netns del " + m_Far);
        }
        if (m_GatewayMade) {
            Run("ip netns del " + m_Gateway);
        }
    }
    // A copy would delete the same namespaces a second time.
    GatewayNamespaces(const GatewayNamespaces&) = delete;
    GatewayNamespaces& operator=(const GatewayNamespaces&) = delete;

    bool Ready() const { return m_Ready; }
    const std::string& Gateway() const { return m_Gateway; }
    const std::string& Far() const { return m_Far; }

  private:
    std::string m_Gateway;
    std::string m_Far;
    bool m_GatewayMade = false;
    bool m_FarMade = false;
    bool m_Ready = false;
};

TEST(InterfaceNetworkNamespace, GatewayWithTwoInterfaces) {
    GatewayNamespaces namespaces;
    if (!namespaces.Ready()) {
        GTEST_SKIP() << "cannot make network namespaces with veth interfaces (needs root and iproute2)";
    }
    // The resolved path is absolute, so the second run finds this program whatever the working
    // directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter keeps this outer test out of the second run, which would otherwise start itself
    // again. The single quotes stop the shell from expanding the star and from splitting a path
    // that holds blanks.
    const std::string command = "ip netns exec " + namespaces.Gateway() + " env " + kInsideVariable + "=1 " +
                                kFarVariable + "=" + namespaces.Far() + " '" + self +
                                "' --gtest_filter='InterfaceInsideNamespace.*'";
    const int status = std::system(command.c_str());
    // The result of std::system is a wait status. The exit code in it means something only if the
    // program ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the gateway's tests inside the namespace failed (see above)";
}

// A socket that listens on `address`:`port` (0: any port) in the far namespace, made on a thread of
// its own that enters that namespace; the socket keeps its namespace when the thread ends.
class FarListener {
  public:
    FarListener(DWORD address, WORD port) {
        // setns moves just the calling thread, so the test's own thread stays in the gateway
        // namespace. The join right after makes the captured references valid for the thread's
        // whole life and the two members ready when the constructor returns.
        std::thread([&] {
            const std::string path = std::string("/run/netns/") + std::getenv(kFarVariable);
            const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
                return;
            }
            ::close(ns);
            m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(address);
            at.sin_port = htons(port);
            socklen_t length = sizeof at;
            // No connection is ever accepted: the kernel completes the handshake for a listening
            // socket, which is enough for a probe. With port 0 the kernel picks one, and
            // getsockname tells which. On failure the port stays 0, while the socket is left for
            // the destructor to close.
            if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_Fd, 8) != 0 ||
                ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
                return;
            }
            m_Port = ntohs(at.sin_port);
        }).join();
    }
    ~FarListener() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    FarListener(const FarListener&) = delete;
    FarListener& operator=(const FarListener&) = delete;
    // 0 when the listener could not be made.
    WORD Port() const { return m_Port; }

  private:
    int m_Fd = -1;
    WORD m_Port = 0;
};

class InterfaceInsideNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies may rely on the
        // gateway's addresses and routes.
        if (std::getenv(kInsideVariable) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace that InterfaceNetworkNamespace makes";
        }
        ConfigSetRootNames("Varn Software", "Kelvane");
        ConfigSetString("Settings", "InternetReferenceHost", "203.0.113.2");
        // Every build reads the kernel's tables afresh.
        theSnmpExtensionAgent.ReplaceSource(MakeSystemMibSource(), std::chrono::milliseconds(0));
    }
    const CInterface* Find(const std::string& name) {
        return m_Engine.SysInfo().m_Interfaces.FindAs<CInterface>(name);
    }
    std::vector<std::string> TableKeys() {
        std::vector<std::string> keys;
        for (const auto& [key, element] : m_Engine.SysInfo().m_Interfaces.GetElements()) {
            keys.push_back(key);
        }
        return keys;
    }
    // Folds the result and the output text into one word, so that a refusal compares as "none" and
    // a stale address cannot pass for a choice.
    std::string Choose(const std::string& host, WORD port, DWORD mask) {
        std::string local;
        return m_Engine.ChooseInterface(host, port, local, mask) ? local : "none";
    }

    // Declared before the engine and so destroyed after it: the engine has its registry for its
    // whole life.
    test::TempRegistry m_Registry;
    CKelvaneEngine m_Engine;
};

using Keys = std::vector<std::string>;

TEST_F(InterfaceInsideNamespace, TableOfTheMachine) {
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(TableKeys(), (Keys{"127.0.0.1", "192.168.77.1", "198.51.100.1"}));
    EXPECT_EQ(Find("127.0.0.1")->m_InterfaceType, CInterface::kLoopback);
    const CInterface* lan = Find("192.168.77.1");
    EXPECT_EQ(lan->m_InterfaceType, CInterface::kAddress);
    EXPECT_EQ(lan->m_IsAdapterAddress, 1u);
    // A private address does not face the Internet. The public one below does, because a private
    // address stands beside it.
    EXPECT_EQ(lan->m_FacesInternet, 0u);
    const CInterface* wan = Find("198.51.100.1");
    EXPECT_EQ(wan->m_IsAdapterAddress, 1u);
    EXPECT_EQ(wan->m_FacesInternet, 1u);
    EXPECT_TRUE(m_Engine.HasSeveralInterfaces());

    EXPECT_TRUE(m_Engine.IsOwnAddress("198.51.100.1"));
    EXPECT_TRUE(m_Engine.IsOwnAddress("192.168.77.1"));
    EXPECT_FALSE(m_Engine.IsOwnAddress("198.51.100.2"));
    EXPECT_FALSE(m_Engine.IsOwnAddress("203.0.113.2"));
}

TEST_F(InterfaceInsideNamespace, ChooseInterface) {
    m_Engine.BuildInterfaceTable();
    // With a port, the system's routes decide.
    EXPECT_EQ(Choose("203.0.113.2", 80, 7), "198.51.100.1");
    EXPECT_EQ(Choose("10.20.0.2", 80, 7), "192.168.77.1");
    EXPECT_EQ(Choose("192.168.77.2", 80, 7), "192.168.77.1");
    // Without one, the table: the destination's network, the one public address, or a probe.
    EXPECT_EQ(Choose("198.51.100.50", 0, 7), "198.51.100.1");
    EXPECT_EQ(Choose("203.0.113.2", 0, 1), "198.51.100.1");
    EXPECT_EQ(Choose("10.20.0.2", 0, 1), "192.168.77.1") << "the private candidate whose probe was refused";
    // Mask 4 leaves only the loop-back entry.
    EXPECT_EQ(Choose("10.20.0.2", 0, 4), "none") << "the loop-back address reaches no other network";
    // No route: the connect fails, the table is asked, the probe finds the network unreachable.
    EXPECT_EQ(Choose("10.30.0.9", 80, 1), "none");
}

TEST_F(InterfaceInsideNamespace, ProbeReachable) {
    // Port 0 lets the kernel pick a free port, which cannot clash with another listener.
    FarListener listener(kFarServer, 0);
    ASSERT_NE(listener.Port(), 0) << "no listener in the far namespace";
    EXPECT_TRUE(m_Engine.ProbeReachable("198.51.100.1", kFarServer, 1, listener.Port())) << "listening";
    EXPECT_TRUE(m_Engine.ProbeReachable("198.51.100.1", kFarServer, 1, kClosedPort)) << "refused";
    EXPECT_TRUE(m_Engine.ProbeReachable("192.168.77.1", kFarPrivate, 1, kClosedPort)) << "refused";

    const auto start = std::chrono::steady_clock::now();
    // The silent address neither accepts nor refuses, so the probe uses up its whole second. The
    // lower bound leaves a little room for timer error, and the upper one shows that the probe
    // stops at its own limit.
    EXPECT_FALSE(m_Engine.ProbeReachable("198.51.100.1", kSilent, 1, kClosedPort)) << "no answer";
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));

    EXPECT_FALSE(m_Engine.ProbeReachable("192.168.77.1", kFarServer, 1, kClosedPort)) << "private to public";
    // 0x0A1E0009 is 10.30.0.9. Both ends are private, so the address rule does not refuse it; the
    // gateway has no route there and the connect itself fails.
    EXPECT_FALSE(m_Engine.ProbeReachable("192.168.77.1", 0x0A1E0009, 1, kClosedPort)) << "no route";
}

// Takes the LAN address away for one test, so that the gateway has public addresses only.
class WithoutLanAddress {
  public:
    WithoutLanAddress() { m_Removed = Run("ip addr del 192.168.77.1/24 dev kv0"); }
    ~WithoutLanAddress() {
        Run("ip addr add 192.168.77.1/24 dev kv0");
        // Removing the address took with it the route through 192.168.77.2. It can come back only
        // after the address, which makes that next hop reachable again.
        Run("ip route replace 10.20.0.0/16 via 192.168.77.2");
    }
    WithoutLanAddress(const WithoutLanAddress&) = delete;
    WithoutLanAddress& operator=(const WithoutLanAddress&) = delete;
    bool Removed() const { return m_Removed; }

  private:
    bool m_Removed = false;
};

TEST_F(InterfaceInsideNamespace, OnlyPublicAddressesProbeTheReferenceServer) {
    // Its destructor restores the LAN side even when an ASSERT leaves the test early, so the tests
    // that follow find both interfaces.
    WithoutLanAddress publicOnly;
    ASSERT_TRUE(publicOnly.Removed());
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(TableKeys(), (Keys{"127.0.0.1", "198.51.100.1"}));
    // With no private address beside it, a public address is not taken to face the Internet on
    // sight; the reference server has to answer first.
    EXPECT_EQ(Find("198.51.100.1")->m_FacesInternet, 1u) << "the reference server refused: it answered";
    // The loop-back entry does not count: the table has two entries but one real interface.
    EXPECT_FALSE(m_Engine.HasSeveralInterfaces());

    // This host goes to the next hop that no one owns, so the probe times out, and the rebuild
    // must clear the mark that the first build set.
    ConfigSetString("Settings", "InternetReferenceHost", "203.0.113.99");
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(Find("198.51.100.1")->m_FacesInternet, 0u) << "a silent reference server";

    ConfigSetString("Settings", "InternetReferenceHost", "");
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(Find("198.51.100.1")->m_FacesInternet, 0u) << "no reference server";
}

TEST_F(InterfaceInsideNamespace, PingAPeer) {
    if (!IcmpEcho::Open()) {
        GTEST_SKIP() << "this machine allows neither ICMP echo sockets nor raw sockets";
    }
    m_Engine.LoadIcmp();
    // The first peer is on a joined network, the second lies one route further, so the echo is
    // shown to work both ways.
    EXPECT_TRUE(m_Engine.Ping(kFarWan));
    EXPECT_TRUE(m_Engine.Ping(kFarServer));
}

}  // namespace
}  // namespace kelvane
