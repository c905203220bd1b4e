// The SOCKS service's settings in the registry and the archive, and its creation by class name.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/kv_data_object.h"
#include "proxies/socks_service.h"
#include "proxies/socks_session.h"
#include "tests/support/byte_builder.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

// Checks that the SOCKS service's settings survive each way they are stored or handed on: values
// under a registry key, archive bytes, and the copy a new session holds. Most comparisons cast the
// service to its SOCKSServiceSettings base, so they look at the settings alone and leave the name
// and port out. OtherSettings supplies the sample that is saved, loaded and compared, and the
// fixture deletes the shared registry key after each test.
constexpr const char* kKey = "Services\\SOCKS Test";

// The refer and cache flags are 0 here but 1 on a new service, so a load that skipped either one
// would leave a visible difference.
SOCKSServiceSettings OtherSettings() {
    SOCKSServiceSettings settings;
    settings.m_UseRFC1929 = 1;
    settings.m_ReferHTTPRequests = 0;
    settings.m_DoReverseLookups = 1;
    settings.m_CacheReferredHTTPRequests = 0;
    settings.m_UseSpecifiedPolicy = 1;
    settings.m_HTTPPolicy = "WWW Proxy server";
    return settings;
}

class SOCKSServiceTest : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has ended the test early, so values saved by one test cannot leak
    // into the next.
    void TearDown() override { ConfigDeleteKey(kKey); }
};

TEST_F(SOCKSServiceTest, ANewServiceIsTheSOCKSProxyOnPort1080AndIsMadeByName) {
    auto made = CreateObjectByName<CService>("CSOCKSService");
    ASSERT_NE(made, nullptr);
    auto* service = dynamic_cast<CSOCKSService*>(made.get());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->m_Name, "SOCKS Proxy server");
    EXPECT_EQ(service->m_Description, "SOCKS Proxy server");
    EXPECT_EQ(service->m_PortNumber, 1080u);
    EXPECT_EQ(service->m_TypeId, 7u);
    // Equality with a default-built struct holds whatever the defaults are, so the next two checks
    // pin actual values.
    EXPECT_EQ(static_cast<const SOCKSServiceSettings&>(*service), SOCKSServiceSettings{});
    EXPECT_EQ(service->m_ReferHTTPRequests, 1u);
    EXPECT_EQ(service->m_CacheReferredHTTPRequests, 1u);

    auto session = CreateObjectByName<CSession>("CSOCKSSession");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetKind(), 14u);
    EXPECT_EQ(session->GetDescription(), "SOCKS:");
}

TEST_F(SOCKSServiceTest, RegistryFormKeepsItsOrderAndRoundTrips) {
    CSOCKSService original;
    static_cast<SOCKSServiceSettings&>(original) = OtherSettings();
    original.Save(kKey);
    // The fallback 7 is neither 0 nor 1, so a value that was never written fails the check instead
    // of passing as a flag.
    EXPECT_EQ(ConfigGetDWORD(kKey, "UseRFC1929", 7), 1u);
    EXPECT_EQ(ConfigGetDWORD(kKey, "DoReverseLookups", 7), 1u);
    EXPECT_EQ(ConfigGetDWORD(kKey, "ReferHTTPRequests", 7), 0u);
    EXPECT_EQ(ConfigGetDWORD(kKey, "CacheReferredHTTPRequests", 7), 0u);
    EXPECT_EQ(ConfigGetDWORD(kKey, "UseSpecifiedPolicy", 7), 1u);
    EXPECT_EQ(ConfigGetString(kKey, "HTTPPolicy", "?"), "WWW Proxy server");

    CSOCKSService loaded;
    loaded.Load(kKey);
    EXPECT_EQ(static_cast<const SOCKSServiceSettings&>(loaded), OtherSettings());
    EXPECT_EQ(ArchiveOf(loaded), ArchiveOf(original));

    // With only Name left under the key, Load must put a default in place of each missing setting.
    // The object starts from the other settings so that a member Load left alone would show up.
    ConfigDeleteKey(kKey);
    ConfigSetString(kKey, "Name", "SOCKS Test");
    CSOCKSService defaults;
    static_cast<SOCKSServiceSettings&>(defaults) = OtherSettings();
    defaults.Load(kKey);
    EXPECT_EQ(static_cast<const SOCKSServiceSettings&>(defaults), SOCKSServiceSettings{});
}

TEST_F(SOCKSServiceTest, ArchiveFormEndsWithTheFiveFlagsThenThePolicy) {
    CSOCKSService original;
    static_cast<SOCKSServiceSettings&>(original) = OtherSettings();
    // Flag order matters: reverse lookups come before HTTP referral, giving 1, 1, 0, 0, 1. Writing
    // them in the order OtherSettings assigns them would give 1, 0, 1, 0, 1 and fail.
    const std::vector<BYTE> bytes = ArchiveOf(original);
    // The five flags in the registry order, then the policy.
    const std::vector<BYTE> tail =
        ByteBuilder().Dword(1).Dword(1).Dword(0).Dword(0).Dword(1).Text("WWW Proxy server").Bytes();
    // Stops the test before the iterator subtraction below could step in front of the buffer.
    ASSERT_GT(bytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size())));

    CSOCKSService copy;
    // An archive built from bytes makes the same Serialize call read instead of write.
    CArchive in(bytes);
    copy.Serialize(in);
    EXPECT_EQ(static_cast<const SOCKSServiceSettings&>(copy), OtherSettings());
    EXPECT_EQ(ArchiveOf(copy), bytes);
}

TEST_F(SOCKSServiceTest, SessionsTakeTheServicesSettings) {
    CSOCKSService service;
    static_cast<SOCKSServiceSettings&>(service) = OtherSettings();
    auto made = service.CreateSession(INVALID_SOCKET);
    auto* session = dynamic_cast<CSOCKSSession*>(made.get());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSettings(), OtherSettings());
    EXPECT_TRUE(session->IsHTTPTested()) << "nothing to test when HTTP requests are not referred";
    EXPECT_EQ(session->GetMaxCredentialLevel(), 1u) << "version 5 until the first byte";

    // Columns 22 to 24: the version, the command and the address type, as DWORDs.
    for (const auto& [column, value] : {std::pair{22, 5u}, std::pair{23, 0u}, std::pair{24, 0u}}) {
        // Both objects are new for each column, so a GetColumn that wrote nothing could not pass
        // on the value left by the previous one.
        CKVDataObject shown;
        session->GetColumn(column, shown);
        CKVDataObject expected;
        expected.SetDWORD(value);
        EXPECT_TRUE(shown.Equals(expected)) << column;
    }
}

}  // namespace
}  // namespace kelvane::test
