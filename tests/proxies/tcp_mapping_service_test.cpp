// The TCP mapping service's settings in the registry and the archive, its creation by class name, and
// the copy of its link settings that each session takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/stored_password.h"
#include "platform/registry.h"
#include "proxies/tcp_mapping_service.h"
#include "proxies/tcp_mapping_session.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/mapping_fixture.h"
#include "tests/support/registry_listing.h"

namespace kelvane::test {
namespace {

// Checks how a TCP mapping service stores its link settings and rules in the registry and in an
// archive, and what it passes to a session. OtherLinkSettings gives the shared sample, which tests
// assign through the TCPMappingLinkSettings base so that the rest of the service stays as built.
// Rules are reached through Rules() and compared by their stored bytes. Passwords are in clear in
// memory and must be scrambled in both stored forms.
constexpr const char* kKey = "Services\\TCP Mapping Test";

// The incoming and outgoing names and passwords all differ, so a save or load that swapped the two
// directions would be caught.
TCPMappingLinkSettings OtherLinkSettings() {
    TCPMappingLinkSettings settings;
    settings.m_EncryptConnectionsIn = 1;
    settings.m_SpecifyUserForIncomingConnection = 1;
    settings.m_UsernameIn = "peer";
    settings.m_PasswordIn = "in-secret";
    settings.m_EncryptConnectionsOut = 1;
    settings.m_UsernameOut = "gateway";
    settings.m_PasswordOut = "out-secret";
    return settings;
}

// ScrambleString changes its argument in place, so the text is taken by value and the altered copy
// returned.
std::string Scrambled(std::string text) {
    ScrambleString(text);
    return text;
}

class TCPMappingServiceTest : public ::testing::Test {
  protected:
    void TearDown() override { ConfigDeleteKey(kKey); }
};

TEST_F(TCPMappingServiceTest, ANewServiceIsAMappingOnPortZeroAndIsMadeByName) {
    auto made = CreateObjectByName<CService>("CTCPMappingService");
    ASSERT_NE(made, nullptr);
    auto* service = dynamic_cast<CTCPMappingService*>(made.get());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->m_Name, "TCP Mapping service");
    EXPECT_EQ(service->m_Description, "TCP Mapping service");
    EXPECT_EQ(service->m_PortNumber, 0u);
    EXPECT_EQ(service->m_TypeId, 1u);
    EXPECT_EQ(service->GetSocketType(), 1u);
    EXPECT_FALSE(service->IsSingleInstance());
    EXPECT_FALSE(service->GetServiceFlag());
    EXPECT_TRUE(service->IsMappingService());
    EXPECT_TRUE(service->IsUserService());
    EXPECT_EQ(static_cast<const TCPMappingLinkSettings&>(*service), TCPMappingLinkSettings{});
    EXPECT_EQ(service->Rules().m_AllowDefault, 0u);

    auto session = CreateObjectByName<CSession>("CTCPMappingSession");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetKind(), 4u);
    EXPECT_EQ(session->GetDescription(), "TCPMapping:");
}

TEST_F(TCPMappingServiceTest, RegistryFormPutsTheRulesBeforeTheLinkValuesAndScramblesThePasswords) {
    CTCPMappingService original;
    static_cast<TCPMappingLinkSettings&>(original) = OtherLinkSettings();
    original.Rules().m_DefaultDestination = CHostPort("fallback", 25);
    original.Rules().Add(FullRule());
    original.Save(kKey);

    const ScopedKey key(ConfigOpenSubKey(kKey));
    const std::vector<std::string> names = ValueNames(key.Get());
    // The order is part of the check: SpecifyUserForIncomingConnection comes before
    // EncryptConnectionsIn, the reverse of the order in OtherLinkSettings.
    const std::vector<std::string> link = {"SpecifyUserForIncomingConnection",
                                           "EncryptConnectionsIn",
                                           "UsernameIn",
                                           "PasswordIn",
                                           "EncryptConnectionsOut",
                                           "UsernameOut",
                                           "PasswordOut"};
    // Guards the subtraction below, which needs at least seven names to stay inside the vector.
    ASSERT_GE(names.size(), link.size());
    // Only the last seven names are compared, so values saved ahead of the link settings can
    // change without breaking this check.
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(link.size()), names.end()), link);
    const std::vector<std::string> subkeys = Subkeys(key.Get());
    EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), "Mappings"), subkeys.end());
    EXPECT_EQ(ConfigGetString(kKey, "PasswordIn", ""), Scrambled("in-secret"));
    EXPECT_EQ(ConfigGetString(kKey, "PasswordOut", ""), Scrambled("out-secret"));
    // The default destination sits directly in the Mappings subkey, while the first added rule
    // gets a numbered subkey of its own, starting at Mapping0.
    EXPECT_EQ(ConfigGetString((std::string(kKey) + "\\Mappings").c_str(), "Host", ""), "fallback");
    EXPECT_EQ(ConfigGetString((std::string(kKey) + "\\Mappings\\Mapping0").c_str(), "Host", ""), "rule-host");

    CTCPMappingService loaded;
    loaded.Load(kKey);
    EXPECT_EQ(static_cast<const TCPMappingLinkSettings&>(loaded), OtherLinkSettings());
    EXPECT_EQ(Stored(loaded.Rules()), Stored(original.Rules()));
    // Giving the rules a default destination does not switch the default on: the original never
    // set this flag, so 0 must come back even though "fallback" was stored.
    EXPECT_EQ(loaded.Rules().m_AllowDefault, 0u) << "written as it was";
}

TEST_F(TCPMappingServiceTest, ArchiveFormMatchesItsGoldenBytesAndRoundTrips) {
    CTCPMappingService original;
    original.SetName("Golden mapping");
    original.m_PortNumber = 2323;
    static_cast<TCPMappingLinkSettings&>(original) = OtherLinkSettings();
    original.Rules().m_AllowDefault = 1;
    original.Rules().m_DefaultDestination = CHostPort("fallback", 25);
    original.Rules().Add(FullRule());

    CArchive baseArchive;
    // The qualified call bypasses virtual dispatch, so only the base class writes. Its length then
    // marks where the mapping service's own bytes begin.
    original.CTCPService::Serialize(baseArchive);
    const std::vector<BYTE> baseBytes = baseArchive.GetBuffer();
    const std::vector<BYTE> bytes = Stored(original);
    ASSERT_GT(bytes.size(), baseBytes.size());
    EXPECT_TRUE(std::equal(baseBytes.begin(), baseBytes.end(), bytes.begin()))
        << "the TCP service's form first";
    // Cutting off the base part keeps the golden file limited to what this class adds, so a change
    // in the base form alone does not invalidate it.
    const std::string own(bytes.begin() + static_cast<long>(baseBytes.size()), bytes.end());
    EXPECT_EQ(Hex(own), GoldenHex("tcp_mapping_service.hex"));
    EXPECT_EQ(own.find("in-secret"), std::string::npos) << "no password in clear";
    EXPECT_EQ(own.find("out-secret"), std::string::npos) << "no password in clear";

    CTCPMappingService loaded;
    ASSERT_TRUE(LoadFrom(loaded, bytes));
    EXPECT_EQ(static_cast<const TCPMappingLinkSettings&>(loaded), OtherLinkSettings());
    // Storing the loaded object again compares the complete form, including parts the link
    // settings check above does not look at.
    EXPECT_EQ(Stored(loaded), bytes);
}

TEST_F(TCPMappingServiceTest, ASessionCopiesTheLinkSettingsWhenItIsCreated) {
    CTCPMappingService service;
    static_cast<TCPMappingLinkSettings&>(service) = OtherLinkSettings();
    auto session = service.CreateSession(INVALID_SOCKET);
    auto* mapping = dynamic_cast<CTCPMappingSession*>(session.get());
    ASSERT_NE(mapping, nullptr);
    // Both changes come after the session exists. Had it kept a reference to the service, it would
    // now show "changed" and 0 instead of "out-secret" and 1.
    service.m_PasswordOut = "changed";
    service.m_EncryptConnectionsIn = 0;
    EXPECT_EQ(mapping->GetLinkSettings(), OtherLinkSettings()) << "a running session keeps its copy";
}

}  // namespace
}  // namespace kelvane::test
