// The service manager: loading by class name, single instances, saving, system services, look-ups.

#include <gtest/gtest.h>

#include "engine/service_manager.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

// Runs each test against a temporary registry and a test context instead of the real machine
// settings. Tests either store service keys and let the manager load them, or add services
// directly and query it. The context is declared after the registry, so it is torn down first.
class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigSetRootNames("Varn Software", "Kelvane");
        // A stored version keeps loading off the upgrade path for old settings, which would
        // rewrite the keys a test has just prepared.
        ConfigSetDWORD("Settings", "Version", 3);
    }
    static void StoreService(const char* key, const char* className, const char* name, DWORD port = 0) {
        const std::string path = std::string("Services\\") + key;
        ConfigSetString(path.c_str(), "ServiceType", className);
        ConfigSetString(path.c_str(), "Name", name);
        ConfigSetDWORD(path.c_str(), "PortNumber", port);
    }
    static bool ServiceKeyExists(const char* key) {
        // Looks at the registry by its full path rather than through the configuration store, so
        // the path has to match the root names given in SetUp.
        return KeyExists(HKEY_LOCAL_MACHINE,
                         (std::string("SOFTWARE\\Varn Software\\Kelvane\\Services\\") + key).c_str());
    }
    TempRegistry registry_;
    ScopedTestContext engine_;
};

TEST_F(ServiceManagerTest, LoadKeepsTheFirstSingleInstanceAndSkipsUnknownClasses) {
    StoreService("DNS A", "CTestSingleService", "DNS A");
    StoreService("DNS B", "CTestSingleService", "DNS B");
    StoreService("Odd", "CNoSuchService", "Odd");
    StoreService("NotAService", "CInterface", "NotAService");
    StoreService("Stream", "CTestStreamService", "Stream");
    StoreService("Stream 2", "CTestStreamService", "Stream 2");
    CServiceManager manager;
    manager.LoadFromRegistry("Services");
    // Of six stored keys three remain. "DNS B" repeats a class that allows one instance,
    // CNoSuchService cannot be created, and CInterface is a real class but not a service. Two
    // CTestStreamService entries both stay, so the limit belongs to the class and not to loading
    // in general.
    std::vector<std::string> names;
    for (auto& [name, element] : manager.GetElements()) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DNS A", "Stream", "Stream 2"}));
}

TEST_F(ServiceManagerTest, SaveDeletesStaleKeysWithEverythingBelowThem) {
    StoreService("Gone", "CTestStreamService", "Gone");
    // Gives the stale key a nested subkey. A plain registry delete refuses a key that has
    // children, so the save has to remove the whole tree.
    ConfigSetDWORD("Services\\Gone\\Bindings\\127.0.0.1", "InterfaceType", 4);
    StoreService("Gone too", "CTestStreamService", "Gone too");
    StoreService("Kept", "CTestStreamService", "Kept");
    CServiceManager manager;
    manager.LoadFromRegistry("Services");
    manager.RemoveService("Gone");
    // Two neighbouring keys go stale at once. A save that deleted while enumerating by index would
    // step over the second one.
    manager.RemoveService("Gone too");
    auto added = std::make_unique<CTestStreamService>();
    added->SetName("New");
    ASSERT_TRUE(manager.AddService(std::move(added)));
    manager.SaveToRegistry("Services");
    EXPECT_FALSE(ServiceKeyExists("Gone"));
    EXPECT_FALSE(ServiceKeyExists("Gone too"));
    EXPECT_TRUE(ServiceKeyExists("Kept"));
    EXPECT_EQ(ConfigGetString("Services\\New", "ServiceType", ""), "CTestStreamService");
}

TEST_F(ServiceManagerTest, NamesThatCannotBeKeysAreRefused) {
    CServiceManager manager;
    auto bad = std::make_unique<CTestStreamService>();
    // Set directly because SetName refuses such a name, and AddService's own check is what is
    // under test.
    bad->m_Name = "..";
    EXPECT_FALSE(manager.AddService(std::move(bad)));

    // An uploaded set that holds such a key drops it.
    CServiceManager source;
    auto good = std::make_unique<CTestStreamService>();
    good->SetName("Good");
    source.AddService(std::move(good));
    // SetAt files the element under this key without the name check in AddService, which is how
    // the bad key gets into the archive. The service itself still has its ordinary default name,
    // so the key must be what is judged on reading.
    source.SetAt("x\\..\\Settings", std::make_unique<CTestStreamService>());
    std::vector<std::string> lines;
    SetDiagnosticSink([&](const std::string& line) { lines.push_back(line); });
    CArchive in(ArchiveOf(source));
    manager.Serialize(in);
    // The sink holds a reference to the local lines vector, so it is cleared before that vector
    // goes out of scope.
    SetDiagnosticSink({});
    // A refused entry costs only itself: the archive stays readable, "Good" still arrives and one
    // diagnostic line is written.
    EXPECT_FALSE(in.HasFailed());
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_NE(manager.Find("Good"), nullptr);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ServiceManagerTest, LookUps) {
    CServiceManager manager;
    auto stream = std::make_unique<CTestStreamService>();
    // AddService takes ownership, so the plain pointer is taken before the move and serves only
    // for comparison.
    CService* streamService = stream.get();
    stream->m_BindingOption = CService::kBindSpecific;
    stream->m_SpecificBinding = "127.0.0.1";
    manager.AddService(std::move(stream));
    auto datagram = std::make_unique<CTestDatagramService>();
    datagram->m_BindingOption = CService::kBindSpecific;
    datagram->m_SpecificBinding = "127.0.0.1";
    manager.AddService(std::move(datagram));
    // The look-up by address and port asks for a service that is listening, so both must be
    // started first.
    for (auto& [name, element] : manager.GetElements()) {
        static_cast<CService&>(*element).Start();
    }
    EXPECT_EQ(manager.FindServiceByType(2), streamService);
    EXPECT_EQ(manager.FindServiceByType(4), nullptr);
    EXPECT_EQ(manager.FindTCPServiceListeningOn("127.0.0.1", streamService->m_PortNumber), streamService);
    CService* datagramService = manager.FindServiceByType(1);
    // The datagram service is bound to the same address and its own port, yet a TCP look-up must
    // not return it.
    EXPECT_EQ(manager.FindTCPServiceListeningOn("127.0.0.1", datagramService->m_PortNumber), nullptr);

    CTestSingleService nat;
    engine_.context.nat = &nat;
    // Type 17 is answered from the context's nat pointer; this service was never added to the
    // manager.
    EXPECT_EQ(manager.FindServiceByType(17), &nat);
    for (auto& [name, element] : manager.GetElements()) {
        static_cast<CService&>(*element).Stop();
    }
}

TEST_F(ServiceManagerTest, GatewayDiscoveryRequestsFindTheirService) {
    CServiceManager manager;
    auto www = std::make_unique<CTestStreamService>();  // type 2
    www->SetName("WWW");
    www->m_BindingOption = CService::kBindSpecific;
    www->m_SpecificBinding = "192.168.0.1";
    CService* wwwService = www.get();
    manager.AddService(std::move(www));
    auto smtp = std::make_unique<CTestDatagramService>();  // type 1, the mapping type
    smtp->SetName("SMTP");
    smtp->m_PortNumber = 25;
    CService* smtpService = smtp.get();
    manager.AddService(std::move(smtp));
    auto other = std::make_unique<CTestDatagramService>();
    other->SetName("Other");
    other->m_PortNumber = 26;
    manager.AddService(std::move(other));

    // Byte by byte this is C0.A8.00.02, or 192.168.0.2. No service is started in this test, so
    // requests are matched on settings rather than on open sockets.
    const DWORD requester = 0xC0A80002;
    EXPECT_EQ(manager.FindServiceForRequest(requester, 257, 256), nullptr);  // the probe fails
    // The probe goes out from the service's own specific address, and its failure alone turns the
    // match into null.
    EXPECT_EQ(engine_.context.probedFrom, (std::vector<std::string>{"192.168.0.1"}));
    engine_.context.reachableFrom = "192.168.0.1";
    EXPECT_EQ(manager.FindServiceForRequest(requester, 257, 256), wwwService);
    EXPECT_EQ(manager.FindServiceForRequest(requester, 257, 257), nullptr);  // wrong version
    // Both datagram services have the mapping type, so the port decides: 516 wants 25 and picks
    // "SMTP" over "Other" on 26.
    EXPECT_EQ(manager.FindServiceForRequest(requester, 516, 0), smtpService);
    EXPECT_EQ(manager.FindServiceForRequest(requester, 517, 0), nullptr);  // port 119 wanted
    EXPECT_EQ(manager.FindServiceForRequest(requester, 260, 256), nullptr);
    wwwService->m_BindingOption = CService::kBindAll;
    engine_.context.reachableFrom.clear();
    // With kBindAll the service is found although nothing is reachable any more, so the result no
    // longer hangs on a successful probe.
    EXPECT_EQ(manager.FindServiceForRequest(requester, 258, 256), wwwService);
    wwwService->m_Enabled = 0;
    EXPECT_EQ(manager.FindServiceForRequest(requester, 258, 256), nullptr);
}

TEST_F(ServiceManagerTest, SystemServicesThatAreNotInTheProgramAreSkippedWithALine) {
    CServiceManager manager;
    auto stream = std::make_unique<CTestStreamService>();
    stream->m_BindingOption = CService::kBindSpecific;  // no address: validation binds it
    manager.AddService(std::move(stream));
    std::vector<std::string> lines;
    SetDiagnosticSink([&](const std::string& line) { lines.push_back(line); });
    manager.CreateSystemServices();
    SetDiagnosticSink({});
    EXPECT_EQ(manager.GetCount(), 1u);
    // One line for each of the five classes that cannot be created; the manager keeps just the
    // service added above.
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("CRemoteControlService"), std::string::npos);
    EXPECT_EQ(manager.FindServiceByType(2)->m_BindingOption, CService::kBindPerInterface);
}

}  // namespace
}  // namespace kelvane::test
