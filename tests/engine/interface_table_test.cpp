// The interface table built from a machine whose address table the test writes, and the registry and
// archive forms of interfaces, bindings and the system information.

#include "engine/binding.h"
#include "engine/sys_info.h"
#include "foundation/archive.h"
#include "foundation/mib_table.h"
#include "foundation/snmp_extension_agent.h"
#include "platform/system_names.h"
#include "tests/support/fake_mib_source.h"
#include "tests/support/host_fixture.h"

namespace kelvane {
namespace {

using testing::FakeInterface;
using testing::FakeMibSource;
using testing::FakeMibTables;
using testing::HostTest;

constexpr DWORD kLan = 0xC0A80001;     // 192.168.0.1 on eth0
constexpr DWORD kPublic = 0xCB007105;  // 203.0.113.5 on eth1
constexpr DWORD kDialUp = 0xC6336409;  // 198.51.100.9 on ppp0

using Keys = std::vector<std::string>;

// Builds the interface table from rows the test can change. The fixture and the fake source share
// the same tables, and with a cache lifetime of 0 a row added later is seen by the next build.
class InterfaceTableTest : public HostTest {
  protected:
    InterfaceTableTest() {
        // Four interfaces exist, but just lo and eth0 have addresses at first. The rows are joined
        // by index, so AddAddress must name 3 for eth1 and 4 for ppp0.
        m_Tables->interfaces = {
            FakeInterface(1, "lo", MIB_IF_TYPE_LOOPBACK), FakeInterface(2, "eth0", MIB_IF_TYPE_ETHERNET),
            FakeInterface(3, "eth1", MIB_IF_TYPE_ETHERNET), FakeInterface(4, "ppp0", MIB_IF_TYPE_PPP)};
        m_Tables->addresses = {{0x7F000001, 1, 0xFF000000, 1, 65535}, {kLan, 2, 0xFFFFFF00, 1, 65535}};
        theSnmpExtensionAgent.ReplaceSource(std::make_unique<FakeMibSource>(m_Tables),
                                            std::chrono::milliseconds(0));
    }
    ~InterfaceTableTest() override {
        // The agent is shared by the whole process. Without this, later tests would go on reading
        // the fake tables and with no caching.
        theSnmpExtensionAgent.ReplaceSource(MakeSystemMibSource(), CSnmpExtensionAgent::kSystemCacheLifetime);
    }
    void AddAddress(DWORD address, DWORD ifIndex) {
        m_Tables->addresses.push_back({address, ifIndex, 0xFFFFFF00, 1, 65535});
    }
    std::vector<std::string> TableKeys() {
        std::vector<std::string> keys;
        for (const auto& [key, element] : m_Engine.SysInfo().m_Interfaces.GetElements()) {
            keys.push_back(key);
        }
        return keys;
    }

    std::shared_ptr<FakeMibTables> m_Tables = std::make_shared<FakeMibTables>();
};

TEST_F(InterfaceTableTest, LanCardAndPublicAddress) {
    AddAddress(kPublic, 3);
    // Probing would resolve the reference server through the name cache first; it must not happen.
    ConfigSetString("Settings", "InternetReferenceHost", "reference.example");
    m_Engine.BuildInterfaceTable();

    EXPECT_EQ(TableKeys(), (Keys{"127.0.0.1", "192.168.0.1", "203.0.113.5"}));
    const CInterface* loopback = Find("127.0.0.1");
    EXPECT_EQ(loopback->m_InterfaceType, CInterface::kLoopback);
    // The mark is for addresses on real adapters, so the loop-back entry goes without it although
    // the address table reports it too.
    EXPECT_EQ(loopback->m_IsAdapterAddress, 0u);
    const CInterface* lan = Find("192.168.0.1");
    EXPECT_EQ(lan->m_InterfaceType, CInterface::kAddress);
    EXPECT_EQ(lan->m_IsAdapterAddress, 1u);
    EXPECT_EQ(lan->m_FacesInternet, 0u);
    const CInterface* wan = Find("203.0.113.5");
    EXPECT_EQ(wan->m_IsAdapterAddress, 1u);
    EXPECT_EQ(wan->m_FacesInternet, 1u) << "a public address beside a private one faces the Internet";
    // The name cache is asked before any other look-up, so an empty list proves that the reference
    // host was not even resolved.
    EXPECT_TRUE(m_Cache.asked.empty()) << "no probe, so no reference server";

    EXPECT_TRUE(m_Engine.HasSeveralInterfaces());
    // The computer name is cut to 15 characters; a shorter one is kept whole.
    EXPECT_EQ(m_Engine.SysInfo().m_ComputerName, ComputerName().substr(0, 15));
}

TEST_F(InterfaceTableTest, ConfiguredAddressesAndTheMark) {
    ConfigSetString("Settings\\Interfaces", "192.168.0.1", "");
    ConfigSetDWORD("Settings\\Interfaces", "10.5.5.5", 1);
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(TableKeys(), (Keys{"10.5.5.5", "127.0.0.1", "192.168.0.1"}))
        << "a reported address appears once";
    EXPECT_EQ(Find("10.5.5.5")->m_IsAdapterAddress, 0u) << "configured only, on no adapter";
    EXPECT_EQ(Find("192.168.0.1")->m_IsAdapterAddress, 1u);
    // The configured address counts beside the LAN card, though no adapter has it.
    EXPECT_TRUE(m_Engine.HasSeveralInterfaces());

    // Once the key is gone, a table that was merely added to would still hold 10.5.5.5.
    ConfigDeleteKey("Settings\\Interfaces");
    m_Engine.BuildInterfaceTable();
    EXPECT_EQ(TableKeys(), (Keys{"127.0.0.1", "192.168.0.1"})) << "the table is emptied first";
    EXPECT_FALSE(m_Engine.HasSeveralInterfaces());
}

TEST_F(InterfaceTableTest, DialUpConnectionsEnterByTheirNames) {
    AddAddress(kDialUp, 4);
    // Naming the address as active tells the build that it belongs to a dial-up connection. It is
    // then left out as an address of its own, and the connection stands in the table under its
    // name.
    m_Dialer.activeAddresses = {"198.51.100.9"};
    m_Dialer.phonebook = {"Provider", "Backup"};
    m_Dialer.connectionAddresses["Provider"] = "198.51.100.9";
    m_Dialer.autodial = true;
    m_Engine.BuildInterfaceTable();

    EXPECT_EQ(TableKeys(), (Keys{"127.0.0.1", "192.168.0.1", "Backup", "Provider"}));
    CInterface* provider = Find("Provider");
    EXPECT_EQ(provider->m_InterfaceType, CInterface::kDialUp);
    EXPECT_TRUE(provider->IsAvailable());
    EXPECT_EQ(provider->GetAddress(), "198.51.100.9");
    // Backup is in the phone book but has no current address, so it is listed and yet not
    // available.
    EXPECT_FALSE(Find("Backup")->IsAvailable());
    // Both changes are recorded: automatic dialling goes off first, then returns to the value it
    // had before. A last value of true alone would not show that it was ever off.
    EXPECT_EQ(m_Dialer.autodialSets, (std::vector<bool>{false, true})) << "off while the addresses are read";
}

TEST_F(InterfaceTableTest, WithoutTheAddressTableTheBuildEndsEarly) {
    ConfigSetString("Settings\\Interfaces", "10.5.5.5", "");
    m_Dialer.phonebook = {"Provider"};
    // A null source leaves the agent with no address table to read.
    theSnmpExtensionAgent.ReplaceSource(nullptr, std::chrono::milliseconds(0));
    m_Engine.BuildInterfaceTable();
    // The loop-back and configured entries are made before the address table is read, so they
    // remain. The dial-up entries and the computer name come after it, which is why Provider is
    // missing and the name is empty.
    EXPECT_EQ(TableKeys(), (Keys{"10.5.5.5", "127.0.0.1"}));
    EXPECT_TRUE(m_Engine.SysInfo().m_ComputerName.empty());
}

TEST(InterfaceForms, RegistryAndArchive) {
    test::TempRegistry registry;
    ConfigSetRootNames("Varn Software", "Kelvane");
    CInterface saved(CInterface::kDialUp, "Provider");
    saved.m_InterfaceIP = "198.51.100.9";
    // Both flags are set so that the zero after loading shows they were not stored, and was not
    // just carried over from zeros.
    saved.m_IsAdapterAddress = 1;
    saved.m_FacesInternet = 1;
    saved.SaveToRegistry("Services\\WWW\\Binding1");
    EXPECT_EQ(ConfigGetDWORD("Services\\WWW\\Binding1", "InterfaceType", 0), 2u);
    EXPECT_EQ(ConfigGetString("Services\\WWW\\Binding1", "InterfaceName", ""), "Provider");
    EXPECT_EQ(ConfigGetString("Services\\WWW\\Binding1", "InterfaceIP", ""), "198.51.100.9");
    EXPECT_FALSE(ConfigValueExists("Services\\WWW\\Binding1", "FacesInternet"));
    CInterface loaded;
    loaded.LoadFromRegistry("Services\\WWW\\Binding1");
    EXPECT_EQ(loaded.m_InterfaceType, 2u);
    EXPECT_EQ(loaded.m_InterfaceName, "Provider");
    EXPECT_EQ(loaded.m_IsAdapterAddress, 0u) << "the flags are not stored";
    CInterface defaults;
    // A key that does not exist is no error: the interface comes out with type 1.
    defaults.LoadFromRegistry("Services\\Missing");
    EXPECT_EQ(defaults.m_InterfaceType, 1u);

    CBinding binding(saved);
    binding.m_State = CBinding::kFailed;
    CArchive out;
    binding.Serialize(out);
    // Numbers take four bytes, lowest byte first; a text is one length byte and then its
    // characters, 8 for "Provider" and 12 for the address. The state comes first and the interface
    // follows. Unlike the registry form, the archive carries both flags, so a reader must take
    // them in this same order.
    const std::vector<BYTE> expected = {2,   0,   0,   0,                             // State
                                        2,   0,   0,   0,                             // type
                                        8,   'P', 'r', 'o', 'v', 'i', 'd', 'e', 'r',  // name
                                        12,  '1', '9', '8', '.', '5', '1', '.', '1', '0', '0',
                                        '.', '9', 1,   0,   0,   0,   1,   0,   0,   0};  // flags
    EXPECT_EQ(out.GetBuffer(), expected);
    CArchive in(out.GetBuffer());
    // The same Serialize both writes and reads, depending on the archive, so this round trip fails
    // if the two directions disagree on the order of fields.
    CBinding back;
    back.Serialize(in);
    EXPECT_EQ(back.m_State, CBinding::kFailed);
    EXPECT_EQ(back.m_Interface.m_InterfaceName, "Provider");
    EXPECT_EQ(back.m_Interface.m_FacesInternet, 1u);
}

TEST(SysInfo, VersionsAndArchive) {
    CSysInfo info;
    EXPECT_EQ(info.m_ProductText, "Kelvane 3.0.2");
    EXPECT_EQ(info.m_VersionText, "3.0.2");
    info.ReadOSVersion(OsVersionRecord{VER_PLATFORM_WIN32_NT, 4, 0, 1381});
    EXPECT_EQ(info.m_IsNT, 1u);
    EXPECT_EQ(info.m_OSMajorVersion, 4u);
    EXPECT_EQ(info.m_OSMinorVersion, 0u);
    // For this platform the version is taken from the top bytes of the build number, 0x04 and
    // 0x0A, which gives 4.10. The two nines are there to show that the plain version fields are
    // ignored.
    info.ReadOSVersion(OsVersionRecord{VER_PLATFORM_WIN32_WINDOWS, 9, 9, 0x040A0BB8});
    EXPECT_EQ(info.m_IsNT, 0u);
    EXPECT_EQ(info.m_OSMajorVersion, 4u);
    EXPECT_EQ(info.m_OSMinorVersion, 10u);

    // Reads the running kernel, so the test can state just the family and the lower bound, not
    // exact numbers.
    info.ReadOSVersion();
    EXPECT_EQ(info.m_IsNT, 1u) << "Linux stands as a system of the NT family";
    EXPECT_GE(info.m_OSMajorVersion, 4u) << "never taken for NT 3";

    info.m_ComputerName = "GATEWAY";
    CArchive out;
    info.Serialize(out);
    // The version bytes come from the machine that runs the test, so they are taken from info; one
    // byte each is enough while the numbers stay below 256. The NT mark follows, then the product
    // text with length 13 and the version text with length 5.
    const std::vector<BYTE> expected = {static_cast<BYTE>(info.m_OSMajorVersion),
                                        0,
                                        0,
                                        0,
                                        static_cast<BYTE>(info.m_OSMinorVersion),
                                        0,
                                        0,
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        13,
                                        'K',
                                        'e',
                                        'l',
                                        'v',
                                        'a',
                                        'n',
                                        'e',
                                        ' ',
                                        '3',
                                        '.',
                                        '0',
                                        '.',
                                        '2',
                                        5,
                                        '3',
                                        '.',
                                        '0',
                                        '.',
                                        '2'};
    EXPECT_EQ(out.GetBuffer(), expected) << "neither the table nor the computer name travels";
    CArchive in(out.GetBuffer());
    CSysInfo back;
    back.Serialize(in);
    EXPECT_EQ(back.m_OSMajorVersion, info.m_OSMajorVersion);
    EXPECT_EQ(back.m_IsNT, 1u);
    // A system information that was read from an archive has no computer name until something else
    // fills it in.
    EXPECT_TRUE(back.m_ComputerName.empty());
}

TEST(SysInfo, KernelReleases) {
    struct Case {
        const char* release;
        DWORD major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.153.1-microsoft", 5, 15, 153},
        {"4.19", 4, 19, 0},          {"3.10.0-1160.el7", 4, 0, 0},
        {"2.6.32", 4, 0, 0},         {"", 4, 0, 0},
        {"linux", 4, 0, 0},
    };
    for (const Case& c : cases) {
        const OsVersionRecord record = OsVersionRecordFromRelease(c.release);
        EXPECT_EQ(record.platformId, VER_PLATFORM_WIN32_NT) << c.release;
        EXPECT_EQ(record.majorVersion, c.major) << c.release;
        EXPECT_EQ(record.minorVersion, c.minor) << c.release;
        EXPECT_EQ(record.buildNumber, c.build) << c.release;
    }
}

}  // namespace
}  // namespace kelvane
