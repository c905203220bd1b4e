// The name cache in the engine: its parts of the engine's steps, and, in a network namespace of the
// test's own, the engine's host resolution against a name server that counts its queries and the
// reverse name of a client that the namespace's hosts file gives. The outer test makes the namespace
// ("ip netns exec" puts /etc/netns/<name>/resolv.conf and hosts in place) and runs this program
// again inside it. No packet leaves the namespace.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/engine_context.h"
#include "engine/engine_steps.h"
#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "foundation/x1_socket.h"
#include "netservices/dns_cache.h"
#include "platform/clock.h"
#include "tests/support/echo_service.h"
#include "tests/support/engine_environment.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {
namespace {

// The outer test builds a network namespace, starts the counting name server in it and runs this
// same binary there with a filter and an environment variable set. The inner tests check the
// addresses and names that come back; the number of queries is checked only by the outer process,
// which reads the server's output once the inner run has ended. Both sides therefore share kCalls
// and the host names. The last test needs no namespace and drives the cache through the engine's
// steps on a manual clock.
constexpr const char* kInsideVariable = "KELVANE_TEST_INSIDE_DNS_NETNS";
constexpr DWORD kUpstreamAnswer = 0x0A010203;  // 10.1.2.3
constexpr DWORD kClientAddress = 0x0A4D0002;   // 10.77.0.2, named in the namespace's hosts file
constexpr int kCalls = 3;

// True only when the command exits with 0; its output is dropped, so this result is the only sign
// of a failure.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace with its own resolv.conf and hosts; its loop-back holds 10.77.0.1 (the
// gateway's service) and 10.77.0.2 (a client).
class ResolverNamespace {
  public:
    ResolverNamespace() : m_Name("kelvane-dns-" + std::to_string(getpid())), m_Files("/etc/netns/" + m_Name) {
        // On failure m_Made stays false, so the destructor leaves alone a namespace of that name
        // which this object did not make.
        if (!Run("ip netns add " + m_Name)) {
            return;
        }
        // Set before the files and addresses, so that a failure in a later command still has the
        // namespace deleted.
        m_Made = true;
        std::filesystem::create_directories(m_Files);
        // A single attempt keeps the resolver from repeating a slow query, which the server would
        // count twice. The temporary stream closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(m_Files + "/resolv.conf") << "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n";
        std::ofstream(m_Files + "/hosts") << "127.0.0.1 localhost\n10.77.0.2 www.example.test\n";
        const std::string ns = "ip -n " + m_Name + " ";
        // The loop-back of a new namespace starts down and must come up before it can carry
        // traffic.
        m_Ready = Run(ns + "link set lo up") && Run(ns + "addr add 10.77.0.1/32 dev lo") &&
                  Run(ns + "addr add 10.77.0.2/32 dev lo");
    }
    ~ResolverNamespace() {
        if (m_Made) {
            Run("ip netns del " + m_Name);
            // The overload with an error code does not throw on a file system error, as a
            // destructor must not.
            std::error_code ignored;
            std::filesystem::remove_all(m_Files, ignored);
        }
    }
    ResolverNamespace(const ResolverNamespace&) = delete;
    ResolverNamespace& operator=(const ResolverNamespace&) = delete;
    bool Ready() const { return m_Ready; }
    const std::string& Name() const { return m_Name; }

  private:
    std::string m_Name;
    std::string m_Files;
    bool m_Made = false;
    bool m_Ready = false;
};

TEST(DNSCacheNetworkNamespace, ResolutionAndReverseNames) {
    ResolverNamespace ns;
    ASSERT_TRUE(ns.Ready()) << "cannot make a network namespace (needs root and iproute2)";
    // Declared after the namespace, so it is destroyed before the namespace is deleted.
    ChildProcess upstream(
        {"/usr/bin/env", "ip", "netns", "exec", ns.Name(), "python3", KELVANE_DNS_UPSTREAM});
    // Waits until the server has reported itself, and takes that line out of the output counted
    // below.
    ASSERT_EQ(upstream.ReadLine(10000), "ready");
    // The link is resolved here because in the shell's command /proc/self would mean another
    // process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status = std::system(("ip netns exec " + ns.Name() + " env " + kInsideVariable + "=1 '" + self +
                                    "' --gtest_filter='DNSCacheInsideNamespace.*'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tests inside the namespace failed";
    std::map<std::string, int> queries;
    // An empty result ends the count.
    for (std::string line = upstream.ReadLine(1000); !line.empty(); line = upstream.ReadLine(500)) {
        ++queries[line];
    }
    // A name that was never asked for reads as 0 and fails too, so inner tests that were skipped
    // cannot pass unnoticed.
    EXPECT_EQ(queries["cached.test 1"], 1) << "one query within the hour";
    EXPECT_EQ(queries["uncached.test 1"], kCalls) << "one per call while the cache is disabled";
}

class DNSCacheInsideNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        // In an ordinary run of the whole program the variable is absent and these tests are
        // skipped.
        if (std::getenv(kInsideVariable) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace that DNSCacheNetworkNamespace makes";
        }
    }
    void TearDown() override { theDNSCache.SetEnabled(true); }
};

TEST_F(DNSCacheInsideNamespace, ResolveHostAsksOncePerNameWhileTheCacheIsEnabled) {
    for (int call = 0; call < kCalls; ++call) {
        EXPECT_EQ(TheEngineContext().ResolveHost("cached.test"), kUpstreamAnswer);
    }
    // The second loop uses another name, so the two counts stay apart: 3 calls give 1 query for
    // the first name and 3 for this one.
    theDNSCache.SetEnabled(false);
    for (int call = 0; call < kCalls; ++call) {
        EXPECT_EQ(TheEngineContext().ResolveHost("uncached.test"), kUpstreamAnswer);
    }
}

TEST_F(DNSCacheInsideNamespace, AClientsReverseNameAnswersItsAddressOnly) {
    CEchoService service;
    service.m_SpecificBinding = "10.77.0.1";
    service.m_AccessRights.AddRecipient(std::make_unique<CRecipient>());
    service.Start();
    ASSERT_EQ(service.GetState(), CService::kStarted);
    X1Socket client;
    client.Create(SOCKET_STREAM);
    // Port 0 lets the system choose; the address is fixed so that the service sees a client which
    // the hosts file names.
    client.Bind(0, "10.77.0.2");
    client.Connect("10.77.0.1", static_cast<WORD>(service.m_PortNumber));
    std::string name;
    // The name may arrive after Connect returns, so the look-up is repeated until it succeeds.
    EXPECT_TRUE(WaitUntil([&] { return theDNSCache.LookupName(kClientAddress, name); }));
    EXPECT_EQ(name, "www.example.test");
    DWORD address = 0;
    EXPECT_FALSE(theDNSCache.LookupAddress("www.example.test", address))
        << "a reverse name never leads to the client that chose it";
    client.Close();
    service.Stop();
    EXPECT_TRUE(WaitUntil([] { return CEchoSession::liveCount == 0 && MachineCount() == 0; }));
}

TEST(DNSCacheEngineSteps, TheSettingTravelsWithTheConfigurationAndTheTimerPurges) {
    EngineSteps steps;
    steps.Bind(theEngine);
    ASSERT_TRUE(ConfigSetDWORD("Settings", "DNSCacheEnabled", 0));
    steps.Take(EngineStep::LoadConfiguration);
    EXPECT_FALSE(theDNSCache.IsEnabled());
    theDNSCache.SetEnabled(true);
    steps.Take(EngineStep::SaveConfiguration);
    // The fallback 7 is neither setting, so a value that was not saved shows up.
    EXPECT_EQ(ConfigGetDWORD("Settings", "DNSCacheEnabled", 7), 1u);

    ManualClock clock(1000);
    ScopedClock useClock(clock);
    theDNSCache.Add("purged.test", 0x0A0B0C0D);
    clock.Advance(std::chrono::milliseconds(CDNSCache::kLifetimeMs));
    steps.Take(EngineStep::StartDnsCachePurge);
    // An expired entry still answers until it is purged, so the look-up must wait for the purge to
    // finish.
    theDNSCache.WaitForPurge();
    std::string name;
    EXPECT_FALSE(theDNSCache.LookupName(0x0A0B0C0D, name));
}

}  // namespace
}  // namespace kelvane::test
