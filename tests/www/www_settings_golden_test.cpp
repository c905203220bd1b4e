// The registry and archive forms of the WWW service, byte for byte. Its forms hold those of the
// service base and of the TCP service in front of its own values, so these pins hold all three
// classes: a change of order, name, type or default in any of them shows here.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry.h"
#include "tests/support/framework_fixture.h"
#include "www/www_service.h"

namespace kelvane::test {
namespace {

constexpr const char* kKey = "Services\\Golden";

std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    char pair[3];
    for (BYTE byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Every value below `path` as "<path>|<name>|<type>|<hex>" lines: values in their order, then the
// subkeys in theirs.
void DumpKey(HKEY root, const std::string& path, std::string& out) {
    ScopedKey key;
    if (RegOpenKeyEx(root, path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return;
    }
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD i = 0; RegEnumValue(key.Get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        out += path + "|" + name + "|" + std::to_string(type) + "|" + Hex(data) + "\n";
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0; RegEnumKey(key.Get(), i, &name) == ERROR_SUCCESS; ++i) {
        subkeys.push_back(name);
    }
    for (const std::string& subkey : subkeys) {
        DumpKey(root, path + "\\" + subkey, out);
    }
}

std::string RegistryForm(const std::string& path) {
    const ScopedKey root(ConfigOpenRootKey());
    std::string out;
    DumpKey(root.Get(), path, out);
    return out;
}

// A service whose every setting differs from its default.
void FillAll(CWWWService& service) {
    service.SetName("Golden");
    service.SetDescription("Golden proxy");
    service.m_PortNumber = 8081;
    service.m_Enabled = 0;
    service.m_TimeOutSessions = 0;
    service.m_SessionTimeout = 301;
    service.m_NonProxyRequestAction = 2;
    service.m_NonProxyRequestHost = "intranet";
    service.m_NonProxyRequestPort = 82;
    service.m_LoggingEnabled = 0;
    service.m_LogOptions = 0x2FF;
    service.m_LimitSessions = 1;
    service.m_SessionLimit = 9;
    service.m_BindingOption = CService::kBindSpecific;
    service.m_SpecificBinding = "10.1.1.2";
    service.m_ReuseAddr = 1;
    service.m_InterfaceMethod = CService::kInterfaceSpecified;
    service.m_RestartRequired = 1;
    service.m_AccessRights.AddRecipientForUser("alice");
    service.AddBinding(std::make_unique<CBinding>(CInterface(CInterface::kAddress, "192.168.0.1")));
    service.AddInterface(std::make_unique<CInterface>(CInterface::kAddress, "192.168.1.1"));
    service.m_ConnectMethod = CTCPService::kConnectSOCKS4;
    service.m_ProxyServer = "upstream.example";
    service.m_ProxyPort = 1080;
    service.m_SOCKS4Password = "ident";
    service.m_BypassProxyOnLocal = 1;
    service.m_CacheNonProxyRequests = 1;
    service.m_PrependResource = 2;
    service.m_PrependInfo = "/prefix";
    service.m_RedirectURL = "http://portal.example/";
    service.m_ServerRoot = "/srv/www";
    service.m_DefaultFilename = "default.htm";
    service.m_AllowDirectoryBrowsing = 3;
    service.m_EnableCGI = 4;
    service.m_CGIRoot = "/srv/cgi";
    service.m_CGILabel = "scripts";
    service.m_UseJavaClient = 5;
}

// Today's forms, taken once from the code that wrote them; they must never change.
const char* const kFilledRegistry =
    "Services\\Golden|ServiceType|1|435757575365727669636500\n"
    "Services\\Golden|Name|1|476f6c64656e00\n"
    "Services\\Golden|Description|1|476f6c64656e2070726f787900\n"
    "Services\\Golden|PortNumber|4|911f0000\n"
    "Services\\Golden|Enabled|4|00000000\n"
    "Services\\Golden|TimeOutSessions|4|00000000\n"
    "Services\\Golden|SessionTimeout|4|2d010000\n"
    "Services\\Golden|NonProxyRequestAction|4|02000000\n"
    "Services\\Golden|NonProxyRequestHost|1|696e7472616e657400\n"
    "Services\\Golden|NonProxyRequestPort|4|52000000\n"
    "Services\\Golden|LoggingEnabled|4|00000000\n"
    "Services\\Golden|LogOptions|4|ff020000\n"
    "Services\\Golden|LimitSessions|4|01000000\n"
    "Services\\Golden|SessionLimit|4|09000000\n"
    "Services\\Golden|BindingOption|4|01000000\n"
    "Services\\Golden|SpecificBinding|1|31302e312e312e3200\n"
    "Services\\Golden|ReuseAddr|4|01000000\n"
    "Services\\Golden|InterfaceMethod|4|01000000\n"
    "Services\\Golden|InterfaceType|4|01000000\n"
    "Services\\Golden|InterfaceName|1|302e302e302e3000\n"
    "Services\\Golden|InterfaceIP|1|00\n"
    "Services\\Golden|ConnectMethod|4|02000000\n"
    "Services\\Golden|ProxyServer|1|757073747265616d2e6578616d706c6500\n"
    "Services\\Golden|ProxyPort|4|38040000\n"
    "Services\\Golden|SOCKS4Password|1|6964656e7400\n"
    "Services\\Golden|BypassProxyOnLocal|4|01000000\n"
    "Services\\Golden|CacheNonProxyRequests|4|01000000\n"
    "Services\\Golden|PrependResource|4|02000000\n"
    "Services\\Golden|PrependInfo|1|2f70726566697800\n"
    "Services\\Golden|RedirectURL|1|687474703a2f2f706f7274616c2e6578616d706c652f00\n"
    "Services\\Golden|ServerRoot|1|2f7372762f77777700\n"
    "Services\\Golden|DefaultFilename|1|64656661756c742e68746d00\n"
    "Services\\Golden|AllowDirectoryBrowsing|4|03000000\n"
    "Services\\Golden|UseJavaClient|4|05000000\n"
    "Services\\Golden|EnableCGI|4|04000000\n"
    "Services\\Golden|CGIRoot|1|2f7372762f63676900\n"
    "Services\\Golden|CGILabel|1|7363726970747300\n"
    "Services\\Golden\\AccessRights|RightType|4|00000000\n"
    "Services\\Golden\\AccessRights|Description|1|"
    "55736572732063616e206163636573732074686973207365727669636500\n"
    "Services\\Golden\\AccessRights|IncludeDefaultRights|4|01000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|UserName|1|616c69636500\n"
    "Services\\Golden\\AccessRights\\Recipient0|Description|1|556e726573747269637465642052696768747300\n"
    "Services\\Golden\\AccessRights\\Recipient0|SpecifyUser|4|01000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|SpecifyLocation|4|00000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|SpecifyTime|4|00000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|SpecifyBan|4|00000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|SpecifyRequest|4|00000000\n"
    "Services\\Golden\\AccessRights\\Recipient0|MinimumSecurityLevel|4|00000000\n"
    "Services\\Golden\\AccessRights\\Recipient0\\BanFilter|Name|1|00\n"
    "Services\\Golden\\AccessRights\\Recipient0\\BanFilter|Description|1|00\n"
    "Services\\Golden\\AccessRights\\Recipient0\\TimeFilter|Name|1|00\n"
    "Services\\Golden\\AccessRights\\Recipient0\\TimeFilter|Description|1|00\n"
    "Services\\Golden\\Bindings\\192.168.0.1|InterfaceType|4|01000000\n"
    "Services\\Golden\\Bindings\\192.168.0.1|InterfaceName|1|3139322e3136382e302e3100\n"
    "Services\\Golden\\Bindings\\192.168.0.1|InterfaceIP|1|00\n"
    "Services\\Golden\\EditRights|RightType|4|02000000\n"
    "Services\\Golden\\EditRights|Description|1|"
    "55736572732063616e206d6f646966792074686973207365727669636500\n"
    "Services\\Golden\\EditRights|IncludeDefaultRights|4|01000000\n"
    "Services\\Golden\\Interfaces\\192.168.1.1|InterfaceType|4|01000000\n"
    "Services\\Golden\\Interfaces\\192.168.1.1|InterfaceName|1|3139322e3136382e312e3100\n"
    "Services\\Golden\\Interfaces\\192.168.1.1|InterfaceIP|1|00\n"
    "Services\\Golden\\StartStopRights|RightType|4|01000000\n"
    "Services\\Golden\\StartStopRights|Description|1|"
    "55736572732063616e2073746172742f73746f702074686973207365727669636500\n"
    "Services\\Golden\\StartStopRights|IncludeDefaultRights|4|01000000\n";

const char* const kFilledArchive =
    "06476f6c64656e0c476f6c64656e2070726f7879911f00000000000000000000000000002d0100000200000008696e74"
    "72616e65745200000000000000ff020000010000000100000009000000010000000831302e312e312e32010000000100"
    "0000000000001d55736572732063616e2061636365737320746869732073657276696365010000000100ffff01000a00"
    "43526563697069656e7405616c69636513556e7265737472696374656420526967687473010000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000010000002155736572732063616e207374617274"
    "2f73746f7020746869732073657276696365010000000000020000001d55736572732063616e206d6f64696679207468"
    "69732073657276696365010000000000010000000b3139322e3136382e302e31084342696e64696e6701000000010000"
    "000b3139322e3136382e302e310000000000000000000100000007302e302e302e300000000000000000000100ffff01"
    "000a0043496e74657266616365010000000b3139322e3136382e312e3100000000000000000002000000107570737472"
    "65616d2e6578616d706c6538040000056964656e74010000000100000002000000072f70726566697816687474703a2f"
    "2f706f7274616c2e6578616d706c652f082f7372762f7777770b64656661756c742e68746d0300000004000000082f73"
    "72762f636769077363726970747305000000";

const char* const kNewArchive =
    "105757572050726f787920736572766572105757572050726f7879207365727665725000000001000000000000000100"
    "00003c00000000000000005000000001000000db00000000000000000000000500000000000000000000000000000000"
    "000000001d55736572732063616e20616363657373207468697320736572766963650100000000000100000021557365"
    "72732063616e2073746172742f73746f7020746869732073657276696365010000000000020000001d55736572732063"
    "616e206d6f6469667920746869732073657276696365010000000000000000000100000007302e302e302e3000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";

const char* const kLoadedDefaultsArchive =
    "06476f6c64656e0000000000010000000000000001000000b400000000000000000000000001000000db000000000000"
    "00000000000000000000000000000000000000000000000000001d55736572732063616e206163636573732074686973"
    "2073657276696365010000000000010000002155736572732063616e2073746172742f73746f70207468697320736572"
    "76696365010000000000020000001d55736572732063616e206d6f646966792074686973207365727669636501000000"
    "00000000000001000000000000000000000000000000000000000000000000000000000000000000000000000000000a"
    "696e6465782e68746d6c000000000000000000076367692d62696e00000000";

const char* const kDefaultsRegistry =
    "Services\\Golden|Name|1|476f6c64656e00\n"
    "Services\\Golden|ServiceType|1|435757575365727669636500\n"
    "Services\\Golden|Description|1|00\n"
    "Services\\Golden|PortNumber|4|00000000\n"
    "Services\\Golden|Enabled|4|01000000\n"
    "Services\\Golden|TimeOutSessions|4|01000000\n"
    "Services\\Golden|SessionTimeout|4|b4000000\n"
    "Services\\Golden|NonProxyRequestAction|4|00000000\n"
    "Services\\Golden|NonProxyRequestHost|1|00\n"
    "Services\\Golden|NonProxyRequestPort|4|00000000\n"
    "Services\\Golden|LoggingEnabled|4|01000000\n"
    "Services\\Golden|LogOptions|4|db000000\n"
    "Services\\Golden|LimitSessions|4|00000000\n"
    "Services\\Golden|SessionLimit|4|00000000\n"
    "Services\\Golden|BindingOption|4|00000000\n"
    "Services\\Golden|SpecificBinding|1|00\n"
    "Services\\Golden|ReuseAddr|4|00000000\n"
    "Services\\Golden|InterfaceMethod|4|00000000\n"
    "Services\\Golden|InterfaceType|4|01000000\n"
    "Services\\Golden|InterfaceName|1|00\n"
    "Services\\Golden|InterfaceIP|1|00\n"
    "Services\\Golden|ConnectMethod|4|00000000\n"
    "Services\\Golden|ProxyServer|1|00\n"
    "Services\\Golden|ProxyPort|4|00000000\n"
    "Services\\Golden|SOCKS4Password|1|00\n"
    "Services\\Golden|BypassProxyOnLocal|4|00000000\n"
    "Services\\Golden|CacheNonProxyRequests|4|00000000\n"
    "Services\\Golden|PrependResource|4|00000000\n"
    "Services\\Golden|PrependInfo|1|00\n"
    "Services\\Golden|RedirectURL|1|00\n"
    "Services\\Golden|ServerRoot|1|00\n"
    "Services\\Golden|DefaultFilename|1|696e6465782e68746d6c00\n"
    "Services\\Golden|AllowDirectoryBrowsing|4|00000000\n"
    "Services\\Golden|UseJavaClient|4|00000000\n"
    "Services\\Golden|EnableCGI|4|00000000\n"
    "Services\\Golden|CGIRoot|1|00\n"
    "Services\\Golden|CGILabel|1|6367692d62696e00\n"
    "Services\\Golden\\AccessRights|RightType|4|00000000\n"
    "Services\\Golden\\AccessRights|Description|1|"
    "55736572732063616e206163636573732074686973207365727669636500\n"
    "Services\\Golden\\AccessRights|IncludeDefaultRights|4|01000000\n"
    "Services\\Golden\\EditRights|RightType|4|02000000\n"
    "Services\\Golden\\EditRights|Description|1|"
    "55736572732063616e206d6f646966792074686973207365727669636500\n"
    "Services\\Golden\\EditRights|IncludeDefaultRights|4|01000000\n"
    "Services\\Golden\\StartStopRights|RightType|4|01000000\n"
    "Services\\Golden\\StartStopRights|Description|1|"
    "55736572732063616e2073746172742f73746f702074686973207365727669636500\n"
    "Services\\Golden\\StartStopRights|IncludeDefaultRights|4|01000000\n";

class WWWSettingsGoldenTest : public ::testing::Test {
  protected:
    void SetUp() override { ConfigSetRootNames("Varn Software", "Kelvane"); }

    TempRegistry registry_;
    ScopedTestContext engine_;
};

TEST_F(WWWSettingsGoldenTest, SavedRegistryFormIsTheGoldenOne) {
    CWWWService filled;
    FillAll(filled);
    filled.Save(kKey);
    EXPECT_EQ(RegistryForm(kKey), kFilledRegistry);
}

TEST_F(WWWSettingsGoldenTest, ArchiveFormIsTheGoldenOne) {
    CWWWService filled;
    FillAll(filled);
    EXPECT_EQ(Hex(ArchiveOf(filled)), kFilledArchive);
    CWWWService fresh;
    EXPECT_EQ(Hex(ArchiveOf(fresh)), kNewArchive);
}

TEST_F(WWWSettingsGoldenTest, RegistryRoundTripKeepsEveryByte) {
    CWWWService filled;
    FillAll(filled);
    filled.Save(kKey);
    CWWWService loaded;
    loaded.Load(kKey);
    // The running state and RestartRequired never come from the registry.
    loaded.m_RestartRequired = 1;
    EXPECT_EQ(Hex(ArchiveOf(loaded)), kFilledArchive);
}

TEST_F(WWWSettingsGoldenTest, ArchiveRoundTripKeepsEveryByte) {
    CWWWService filled;
    FillAll(filled);
    const std::vector<BYTE> bytes = ArchiveOf(filled);
    CWWWService copy;
    CArchive in(bytes);
    copy.Serialize(in);
    EXPECT_EQ(Hex(ArchiveOf(copy)), kFilledArchive);
}

TEST_F(WWWSettingsGoldenTest, MissingValuesLoadTheGoldenDefaults) {
    ConfigSetString(kKey, "Name", "Golden");
    CWWWService loaded;
    loaded.Load(kKey);
    EXPECT_EQ(Hex(ArchiveOf(loaded)), kLoadedDefaultsArchive);
    loaded.Save(kKey);
    EXPECT_EQ(RegistryForm(kKey), kDefaultsRegistry);
}

}  // namespace
}  // namespace kelvane::test
