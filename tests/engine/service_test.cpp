// The service base: registry and archive forms, listening bindings, automatic binding, the outgoing
// interface and the service log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "engine/service.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/log_format.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/clock.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

// Gives every test a temporary registry and its own context. No settings version is stored here,
// so each test that loads a service decides whether the upgrade of old settings applies.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { ConfigSetRootNames("Varn Software", "Kelvane"); }

    // A service whose every field differs from its default.
    static void FillService(CService& service) {
        // Values equal to the defaults would hide a field that was forgotten in saving or loading.
        // For example, the session timeout is 300 where loading falls back to 180, and the log
        // options are 0x3FF where it falls back to 219.
        service.SetName("Web");
        service.SetDescription("Web proxy for the office");
        service.m_PortNumber = 8080;
        service.m_Enabled = 0;
        service.m_TimeOutSessions = 0;
        service.m_SessionTimeout = 300;
        service.m_NonProxyRequestAction = 1;
        service.m_NonProxyRequestHost = "intranet";
        // Loading falls back to the service port for this field, so 81 beside port 8080 shows that
        // the value itself was stored.
        service.m_NonProxyRequestPort = 81;
        service.m_LoggingEnabled = 0;
        service.m_LogOptions = 0x3FF;
        service.m_LimitSessions = 1;
        service.m_SessionLimit = 7;
        service.m_BindingOption = CService::kBindPerInterface;
        // Filled in although the binding option is per-interface: both must survive storage,
        // whichever of them is in use.
        service.m_SpecificBinding = "10.1.1.1";
        service.m_ReuseAddr = 1;
        service.m_InterfaceMethod = CService::kInterfaceRoundRobin;
        service.m_SpecifiedInterface = CInterface(CInterface::kDialUp, "Provider");
        service.m_SpecifiedInterface.m_InterfaceIP = "10.9.9.9";
        service.m_AccessRights.SetIncludeDefaultRights(2);
        service.m_AccessRights.AddRecipientForUser("alice");
        service.AddBinding(std::make_unique<CBinding>(CInterface(CInterface::kAddress, "192.168.0.1")));
        service.AddBinding(std::make_unique<CBinding>(CInterface(CInterface::kLoopback, "127.0.0.1")));
        // Unlike the bindings, which are looked up by interface name, these form a list whose
        // order matters for the round robin.
        service.AddInterface(std::make_unique<CInterface>(CInterface::kAddress, "192.168.0.1"));
        service.AddInterface(std::make_unique<CInterface>(CInterface::kAddress, "192.168.1.1"));
    }

    TempRegistry registry_;
    ScopedTestContext engine_;
};

TEST_F(ServiceTest, RegistryFormRoundTripsAndNamesTheClass) {
    CTestStreamService original;
    FillService(original);
    for (auto& [name, element] : original.m_Bindings.GetElements()) {
        // Called for its effect, not its result: it fills in the address that is stored with the
        // interface, so that the original and the loaded copy can be compared byte for byte.
        static_cast<CBinding&>(*element).m_Interface.GetAddress();  // the stored InterfaceIP
    }
    for (auto& element : original.m_Interfaces.GetElements()) {
        static_cast<CInterface&>(*element).GetAddress();
    }
    original.Save("Services\\Web");
    EXPECT_EQ(ConfigGetString("Services\\Web", "ServiceType", ""), "CTestStreamService");
    // Each binding gets a subkey named after its interface, while the specified outgoing interface
    // is written as values in the service's own key, as the "Provider" check below shows.
    EXPECT_EQ(ConfigGetString("Services\\Web\\Bindings\\192.168.0.1", "InterfaceName", ""), "192.168.0.1");
    EXPECT_EQ(ConfigGetDWORD("Services\\Web\\Bindings\\127.0.0.1", "InterfaceType", 0), 4u);
    EXPECT_EQ(ConfigGetString("Services\\Web", "InterfaceName", ""), "Provider");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Varn Software\\Kelvane\\Services\\Web\\AccessRights\\Recipient0"));

    CTestStreamService loaded;
    loaded.Load("Services\\Web");
    // Comparing the archive forms checks all the archived fields in one go, without a list here
    // that has to grow with the class.
    EXPECT_EQ(ArchiveOf(loaded), ArchiveOf(original));

    // Saving again drops a binding and an interface that went away.
    loaded.RemoveBinding("192.168.0.1");
    {
        // The list is changed directly, so its lock is taken by hand. The inner block releases it
        // before Save walks the same list.
        std::lock_guard lock(loaded.m_Interfaces);
        loaded.m_Interfaces.RemoveAll();
    }
    loaded.Save("Services\\Web");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Varn Software\\Kelvane\\Services\\Web\\Bindings\\192.168.0.1"));
    EXPECT_FALSE(
        KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varn Software\\Kelvane\\Services\\Web\\Interfaces"));
}

TEST_F(ServiceTest, MissingValuesTakeTheLoadDefaults) {
    // Marks the settings as current, so the values below come from the load defaults and not from
    // an upgrade.
    ConfigSetDWORD("Settings", "Version", 3);
    ConfigSetDWORD("Services\\Bare", "PortNumber", 8021);
    CTestStreamService service;
    service.Load("Services\\Bare");
    EXPECT_EQ(service.m_NonProxyRequestPort, 8021u);  // the port, not 0
    EXPECT_EQ(service.m_SessionTimeout, 180u);
    EXPECT_EQ(service.m_SessionLimit, 0u);
    EXPECT_EQ(service.m_LogOptions, 219u);
    EXPECT_EQ(service.m_Enabled, 1u);
    EXPECT_EQ(service.m_AccessRights.GetRightType(), 0u);
    // The two rights lists start out differently when nothing is stored: type 0 for access, type 2
    // for editing.
    EXPECT_EQ(service.m_EditRights.GetRightType(), 2u);
    EXPECT_EQ(service.m_AccessRights.GetDescription(), "Users can access this service");
}

TEST_F(ServiceTest, OldSettingsAreUpgradedWhenNoVersionIsStored) {
    ConfigSetString("Services\\Old", "InterfaceAddress", "192.168.5.1");
    ConfigSetDWORD("Services\\Old", "SpecifiedInterfaceAddress", 1);
    ConfigSetDWORD("Services\\Old", "CriticalService", 1);
    CTestStreamService service;
    service.Load("Services\\Old");
    // The old address and its flag become binding option 1 plus a specific binding, and
    // CriticalService becomes m_ReuseAddr. Loading also deletes the old values, so Load can write
    // to the registry as well as read from it.
    EXPECT_EQ(service.m_BindingOption, 1u);
    EXPECT_EQ(service.m_SpecificBinding, "192.168.5.1");
    EXPECT_EQ(service.m_ReuseAddr, 1u);
    EXPECT_FALSE(ConfigValueExists("Services\\Old", "InterfaceAddress"));
    EXPECT_FALSE(ConfigValueExists("Services\\Old", "CriticalService"));
}

TEST_F(ServiceTest, ArchiveFormRoundTripsByteForByteAndNeverCarriesTheState) {
    CTestStreamService original;
    FillService(original);
    const std::vector<BYTE> bytes = ArchiveOf(original);
    // Name, Description, PortNumber, Enabled, State ... in that order.
    ASSERT_GT(bytes.size(), 40u);
    // Strings are written as a length byte followed by the text: 3 and "Web" fill bytes 0 to 3, so
    // byte 4 is the length of the description, which has 24 characters.
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "Web");
    EXPECT_EQ(bytes[4], 24);

    CTestStreamService copy;
    // The copy is marked as started before reading from a stopped service. If the archived state
    // were taken over, a running service would be reported as stopped after receiving new
    // settings.
    copy.m_State = CService::kStarted;
    CArchive in(bytes);
    copy.Serialize(in);
    EXPECT_EQ(copy.GetState(), CService::kStarted);
    // Puts both objects in the same state before they are written, so that any differing byte
    // points to a field that was lost.
    copy.m_State = CService::kStopped;
    EXPECT_EQ(ArchiveOf(copy), bytes);
    EXPECT_EQ(copy.m_AccessRights.GetDescription(), "Users can access this service");
}

TEST_F(ServiceTest, ArchiveWithAForeignClassInTheInterfacesIsRefused) {
    CTestStreamService original;
    FillService(original);
    std::vector<BYTE> bytes = ArchiveOf(original);
    // The round-robin list names its elements' class; put another creatable class in its place.
    const std::string from = "CInterface";
    // Both class names have ten letters, so overwriting one with the other leaves the length in
    // front of it and everything behind it valid. The refusal can then only come from the class.
    const std::string other = "CRecipient";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    std::copy(other.begin(), other.end(), at);
    CTestStreamService copy;
    CArchive in(bytes);
    // Being creatable is not enough. Elements of this list are cast to CInterface without a check,
    // as in the round-trip test, so a CRecipient among them would be used as the wrong type.
    EXPECT_THROW(copy.Serialize(in), CArchiveException);
}

TEST(ServiceNameTest, NamesThatCouldEscapeAKeyOrAFolderAreRefused) {
    // Spaces and dots inside a name are harmless. Even "..." passes, because only "." and ".."
    // have a special meaning as path components.
    for (const char* good : {"WWW Proxy server", "DNS Service", "a.b", "..."}) {
        EXPECT_TRUE(CService::IsValidServiceName(good)) << good;
    }
    // Both kinds of slash are refused, since the name ends up in a registry key and in a log file
    // name. Control characters are refused too.
    for (const char* bad : {"", ".", "..", "a\\b", "../etc", "x/y", "tab\there", "new\nline"}) {
        EXPECT_FALSE(CService::IsValidServiceName(bad)) << bad;
    }
    CTestStreamService service;
    EXPECT_FALSE(service.SetName("..\\Settings"));
    // A refused name leaves the old one in place, so the service still has a usable key.
    EXPECT_EQ(service.GetName(), "Test Stream service");
}

// A free port on 127.0.0.1 and the listening socket that holds it on `address`.
// Holds a port on `address`; with `freeElsewhere`, one that is free on those addresses as well, so
// that another program of the machine cannot make the other bindings fail too.
struct Blocker {
    // Keeps the port taken for as long as the Blocker lives or until a test closes it, which is
    // how a binding failure is provoked and later lifted.
    X1Socket socket;
    WORD port = 0;
    explicit Blocker(const char* address, std::initializer_list<const char*> freeElsewhere = {}) {
        // Each round drops the previous socket and lets the system choose another port by binding
        // to 0. With an empty freeElsewhere the check is true at once and the first port is kept.
        // After fifty rounds without success the last port stays.
        for (int attempt = 0; attempt < 50; ++attempt) {
            socket.Close();
            socket.Create(SOCKET_STREAM);
            socket.Bind(0, address);
            socket.Listen(1);
            port = socket.GetLocalPort();
            if (std::all_of(freeElsewhere.begin(), freeElsewhere.end(),
                            [this](const char* other) { return IsFree(other); })) {
                return;
            }
        }
    }
    // Tries the port by actually binding it; a failure arrives as an exception and means taken.
    // The probe is local, so it gives the port back before the service wants it.
    bool IsFree(const char* other) const {
        try {
            X1Socket probe;
            probe.Create(SOCKET_STREAM);
            probe.Bind(port, other);
            return true;
        } catch (const X1SocketException&) {
            return false;
        }
    }
};

TEST_F(ServiceTest, OneFailingBindingOfThreeLeavesTheOthersListening) {
    LogCapture capture;
    // The first two addresses must be free on the chosen port, so that exactly one of the three
    // bindings fails.
    Blocker blocker("127.0.0.3", {"127.0.0.1", "127.0.0.2"});
    CTestStreamService service;
    service.m_PortNumber = blocker.port;
    service.m_BindingOption = CService::kBindPerInterface;
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        service.AddBinding(std::make_unique<CBinding>(CInterface(CInterface::kAddress, address)));
    }
    auto logFile = std::make_shared<AppendFile>(-1);
    engine_.context.debugLog = logFile;  // every line, with the name as prefix
    service.Start();

    EXPECT_EQ(service.GetState(), CService::kStartedWithFailures);
    auto state = [&](const char* name) { return service.m_Bindings.FindAs<CBinding>(name)->m_State; };
    EXPECT_EQ(state("127.0.0.1"), CBinding::kListening);
    EXPECT_EQ(state("127.0.0.2"), CBinding::kListening);
    EXPECT_EQ(state("127.0.0.3"), CBinding::kFailed);
    EXPECT_TRUE(service.IsListeningOn("127.0.0.2", blocker.port));
    EXPECT_FALSE(service.IsListeningOn("127.0.0.3", blocker.port));
    // The same address with the next port does not count: address and port must both match.
    EXPECT_FALSE(service.IsListeningOn("127.0.0.2", blocker.port + 1));
    const SOCKET handle = service.m_Bindings.FindAs<CBinding>("127.0.0.2")->m_Socket.GetSocket();
    EXPECT_EQ(service.FindListenSocket(handle), &service.m_Bindings.FindAs<CBinding>("127.0.0.2")->m_Socket);
    // The service's own listen socket is unused in per-interface mode and so has the invalid
    // handle. A plain comparison of handles would return it here.
    EXPECT_EQ(service.FindListenSocket(INVALID_SOCKET), nullptr);

    const std::string port = std::to_string(blocker.port);
    std::vector<std::string> messages;
    for (const std::string& line : capture.LinesFor(logFile)) {
        // A line consists of time, service name and message, separated by tabs. The time varies
        // between runs, so everything up to the first tab is cut off.
        const auto firstTab = line.find('\t');
        messages.push_back(line.substr(firstTab + 1));
    }
    // The lines follow the order of the bindings, with the summary last. Error 10048 is the
    // Winsock code for an address already in use.
    const std::vector<std::string> expected = {
        "Test Stream service\tService started on interface 127.0.0.1:" + port + "\r\n",
        "Test Stream service\tService started on interface 127.0.0.2:" + port + "\r\n",
        "Test Stream service\tError:\tService failed startup on interface 127.0.0.3:" + port +
            " error 10048\r\n",
        "Test Stream service\tError:\tService startup complete or partial failure\r\n",
    };
    EXPECT_EQ(messages, expected);

    // A failed binding is tried again at the next start; listening ones are left alone.
    blocker.socket.Close();
    service.Start();
    // Start is called without a Stop in between. Once the missing binding succeeds, the overall
    // state moves from started with failures to started.
    EXPECT_EQ(state("127.0.0.3"), CBinding::kListening);
    EXPECT_EQ(service.GetState(), CService::kStarted);
    service.Stop();
    EXPECT_EQ(state("127.0.0.1"), CBinding::kStopped);
    EXPECT_EQ(service.GetState(), CService::kStopped);
}

TEST_F(ServiceTest, PortZeroIsReadBackAndSaved) {
    CTestStreamService service;
    service.m_PortNumber = 0;
    service.m_BindingOption = CService::kBindSpecific;
    service.m_SpecificBinding = "127.0.0.1";
    service.Start();
    ASSERT_EQ(service.GetState(), CService::kStarted);
    // The port the system picked is written back into the setting. Saving it then lets the next
    // start use the same port, so clients can still find the service.
    EXPECT_NE(service.m_PortNumber, 0u);
    EXPECT_EQ(service.m_ListenSocket.GetLocalPort(), service.m_PortNumber);
    EXPECT_TRUE(service.IsListeningOn("127.0.0.1", service.m_PortNumber));
    EXPECT_FALSE(service.IsListeningOn("127.0.0.2", service.m_PortNumber));
    service.Save(service.RegistryKey());
    EXPECT_EQ(ConfigGetDWORD("Services\\Test Stream service", "PortNumber", 0), service.m_PortNumber);
    service.Stop();
}

TEST_F(ServiceTest, DatagramSocketsReportToTheServiceThreadAndStreamSocketsToTheCallback) {
    CTestDatagramService datagram;
    datagram.m_BindingOption = CService::kBindSpecific;
    datagram.m_SpecificBinding = "127.0.0.1";
    datagram.Start();
    ASSERT_EQ(datagram.GetState(), CService::kStarted);
    // Datagram sockets have the service's own thread as owner and no callback. Stream sockets,
    // checked below, get the service itself as callback parameter, so the callback can tell whose
    // connection has arrived.
    EXPECT_EQ(datagram.m_ListenSocket.GetOwnerThread(), datagram.ThreadId());
    EXPECT_EQ(datagram.m_ListenSocket.GetCallback(), nullptr);
    datagram.Stop();

    CTestStreamService stream;
    stream.m_BindingOption = CService::kBindSpecific;
    stream.m_SpecificBinding = "127.0.0.1";
    stream.Start();
    EXPECT_EQ(stream.m_ListenSocket.GetCallbackParameter(), &stream);
    stream.Stop();
}

TEST_F(ServiceTest, DisabledAndUnknownBindingOptions) {
    CTestStreamService disabled;
    disabled.m_Enabled = 0;
    disabled.Start();
    EXPECT_EQ(disabled.GetState(), CService::kStopped);

    CTestStreamService unknown;
    unknown.m_BindingOption = 7;
    unknown.Start();
    // An unknown option opens no socket but is not counted as a failure either. An empty list of
    // bindings below is treated the same way: the service is started without listening anywhere.
    EXPECT_EQ(unknown.GetState(), CService::kStarted);
    EXPECT_EQ(unknown.m_ListenSocket.GetSocket(), INVALID_SOCKET);

    CTestStreamService noBindings;
    noBindings.m_BindingOption = CService::kBindPerInterface;
    noBindings.Start();
    EXPECT_EQ(noBindings.GetState(), CService::kStarted);
}

TEST_F(ServiceTest, AutoBindTakesTheLanSideAndValidateDropsWhatWentAway) {
    LogCapture capture;
    auto logFile = std::make_shared<AppendFile>(-1);
    engine_.context.debugLog = logFile;
    CInterface pub(CInterface::kAddress, "203.0.113.5");
    pub.m_FacesInternet = 1;
    CInterface adapter(CInterface::kAddress, "198.51.100.7");
    adapter.m_IsAdapterAddress = 1;
    engine_.context.table = {CInterface(CInterface::kLoopback, "127.0.0.1"),
                             CInterface(CInterface::kAddress, "192.168.0.1"),
                             pub,
                             adapter,
                             CInterface(CInterface::kAddress, "198.51.100.8"),
                             CInterface(CInterface::kDialUp, "Provider")};
    CTestStreamService service;
    service.m_BindingOption = CService::kBindSpecific;  // with no address: turned into per-interface
    service.ValidateBindings();
    EXPECT_EQ(service.m_BindingOption, CService::kBindPerInterface);
    std::vector<std::string> names;
    for (auto& [name, element] : service.m_Bindings.GetElements()) {
        names.push_back(name);
        // Validation only sets up bindings; listening on them is left to Start.
        EXPECT_EQ(static_cast<CBinding&>(*element).m_State, CBinding::kStopped);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.1", "192.168.0.1", "198.51.100.7"}));
    // There was no call to Save: adding a binding during validation stores it at once. The removal
    // below deletes its key in the same way.
    EXPECT_TRUE(ConfigValueExists("Services\\Test Stream service\\Bindings\\192.168.0.1", "InterfaceName"));

    // Only the loopback is left on the machine, so the second validation has to drop the two
    // addresses that no longer exist and keep 127.0.0.1.
    engine_.context.table = {CInterface(CInterface::kLoopback, "127.0.0.1")};
    service.ValidateBindings();
    EXPECT_EQ(service.m_Bindings.GetCount(), 1u);
    EXPECT_FALSE(
        KeyExists(HKEY_LOCAL_MACHINE,
                  "SOFTWARE\\Varn Software\\Kelvane\\Services\\Test Stream service\\Bindings\\192.168.0.1"));

    std::vector<std::string> messages;
    for (const std::string& line : capture.LinesFor(logFile)) {
        messages.push_back(line.substr(line.find('\t') + 1));
    }
    // Each change is logged with this common prefix after the time, so the expected lines also
    // show the order: the reason first, then the additions, then the removals.
    const std::string p = "Test Stream service\tConfiguration changed\t";
    const std::vector<std::string> expected = {
        p + "Invalid binding option - no specific binding specified.  Performing auto binding\r\n",
        p + "Binding added - 127.0.0.1\r\n",
        p + "Binding added - 192.168.0.1\r\n",
        p + "Binding added - 198.51.100.7\r\n",
        p + "Invalid binding 192.168.0.1 removed on validate\r\n",
        p + "Invalid binding 198.51.100.7 removed on validate\r\n",
    };
    EXPECT_EQ(messages, expected);

    // A specific address is left alone.
    CTestStreamService fixed;
    fixed.m_BindingOption = CService::kBindSpecific;
    fixed.m_SpecificBinding = "127.0.0.1";
    // Even a direct call changes nothing here. A specific binding with an address is a deliberate
    // choice, and only a missing address leads to automatic binding.
    fixed.AutoBind();
    EXPECT_EQ(fixed.m_BindingOption, CService::kBindSpecific);
    EXPECT_TRUE(fixed.m_Bindings.IsEmpty());
}

TEST_F(ServiceTest, OutgoingInterfaceByMethod) {
    CTestStreamService service;
    CInterface out(CInterface::kDialUp, "untouched");
    service.m_InterfaceMethod = CService::kInterfaceAny;
    service.GetOutgoingInterface(out);
    EXPECT_EQ(out.m_InterfaceName, "0.0.0.0");

    service.m_InterfaceMethod = CService::kInterfaceSpecified;
    service.m_SpecifiedInterface = CInterface(CInterface::kAddress, "192.168.7.7");
    service.GetOutgoingInterface(out);
    EXPECT_EQ(out.m_InterfaceName, "192.168.7.7");

    service.m_InterfaceMethod = CService::kInterfaceRoundRobin;
    for (const char* name : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        service.AddInterface(std::make_unique<CInterface>(CInterface::kAddress, name));
    }
    std::vector<std::string> chosen;
    // Each call moves on by one, and four calls over three interfaces show the wrap back to
    // 10.0.0.1. The position is kept in the service, so a mere query also uses up a turn.
    for (int session = 0; session < 4; ++session) {
        service.GetOutgoingInterface(out);
        chosen.push_back(out.m_InterfaceName);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));

    service.m_InterfaceMethod = 9;
    out = CInterface(CInterface::kDialUp, "untouched");
    service.GetOutgoingInterface(out);
    EXPECT_EQ(out.m_InterfaceName, "untouched");
}

TEST_F(ServiceTest, LogFileNameLevelsAndLines) {
    // File name and line times are both derived from this one clock, so the comparison cannot go
    // wrong when a second or a day ends during the test.
    const ManualClock clock(0, std::chrono::system_clock::now());
    ScopedClock scoped(clock);
    const std::string dir = registry_.Folder().File("logs");
    ConfigSetString("Settings", "LogFileDirectory", dir.c_str());
    LogCapture capture;
    CTestStreamService service;
    // Level 2 is in the mask on purpose: its line is still missing from the result, so the mask is
    // not what holds it back.
    service.m_LogOptions = kLogServiceInfo | kLogError | 2;
    service.OpenLogFile();
    const std::string file = dir + "/Test Stream service." + LogFileDateText(clock.WallTime()) + ".log";
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_NE(service.GetLogFile(), nullptr);

    service.Log(kLogServiceInfo, "%s", "plain");
    // The text from outside contains a line break and a tab. Both are written as visible escapes,
    // so one event stays one line and cannot pass for another entry or column. The tab after
    // "Error:" is the log's own and stays real.
    service.Log(kLogError, "bad %s", "peer\r\nInjected\tfield");
    service.Log(2, "%s", "session level: never through here");
    service.Log(kLogConfigChanged, "%s", "not in the mask");
    service.Log(kLogDebug, "%s", "not in the mask");
    const std::string time = LogTimeText(clock.WallTime());
    EXPECT_EQ(capture.LinesFor(service.GetLogFile()),
              (std::vector<std::string>{time + "\tplain\r\n",
                                        time + "\tError:\tbad peer\\r\\nInjected\\tfield\r\n"}));

    // A name that could leave the log folder never gets a file.
    CTestStreamService odd;
    // Assigned directly, since SetName would refuse it. Opening the log has to check the name
    // again, because it becomes part of a path.
    odd.m_Name = "../escape";
    odd.OpenLogFile();
    EXPECT_EQ(odd.GetLogFile(), nullptr);
    // Logging is switched off along with the refusal, so the setting agrees with the missing file.
    EXPECT_EQ(odd.m_LoggingEnabled, 0u);
}

}  // namespace
}  // namespace kelvane::test
