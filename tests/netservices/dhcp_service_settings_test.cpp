// The DHCP service's settings: defaults, the registry and archive forms with the database, the
// database's service name after a load and a rename, and which interfaces it binds to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "netservices/dhcp_service.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

// Two tests drive a CDHCPService that is never started. The first sends one configured service
// through a registry key and then through an archive, and reads both forms back into fresh
// objects, so a value left over in the source cannot pass for a stored one. The second asks
// IsInterfaceAcceptable about hand-built interfaces. Both tests declare the temporary registry
// before the service, so it outlives the service.
TEST(DHCPServiceSettings, DefaultsRegistryFormAndArchive) {
    TempRegistry registry;
    CDHCPService service;
    EXPECT_EQ(service.GetName(), "DHCP Service");
    EXPECT_EQ(service.GetDescription(), "DHCP Service");
    EXPECT_EQ(service.m_PortNumber, 67u);
    EXPECT_EQ(service.m_TypeId, 14u);
    EXPECT_EQ(service.m_BindingOption, CService::kBindSpecific);
    EXPECT_EQ(service.m_AllowAllocatePublicIPs, 0u);
    EXPECT_EQ(service.m_Database.GetServiceName(), "DHCP Service");

    service.m_AllowAllocatePublicIPs = 1;
    // The operating mode is 1 and the auto options 2, so two swapped fields would show in the
    // checks below.
    service.m_Database.SetSettings(DHCPDatabaseFields{"", 1, 2});
    service.Save("Services\\DHCP Service");
    // The fallback 7 is not a stored value, so a missing entry fails here.
    EXPECT_EQ(ConfigGetDWORD("Services\\DHCP Service", "AllowAllocatePublicIPs", 7), 1u);
    EXPECT_EQ(ConfigGetDWORD("Services\\DHCP Service\\Database", "AutoOptions", 7), 2u);

    // Without this edit the name check after the load would pass even if the database kept its
    // constructor's name.
    ASSERT_TRUE(ConfigSetString("Services\\DHCP Service", "Name", "LAN DHCP"));
    CDHCPService loaded;
    loaded.Load("Services\\DHCP Service");
    EXPECT_EQ(loaded.m_AllowAllocatePublicIPs, 1u);
    EXPECT_EQ(loaded.m_Database.GetSettings().m_AutoOptions, 2u);
    EXPECT_EQ(loaded.m_Database.GetServiceName(), loaded.GetName()) << "after a load";
    ASSERT_TRUE(loaded.SetName("Renamed"));
    EXPECT_EQ(loaded.m_Database.GetServiceName(), "Renamed") << "after a rename";

    // The flag is the archive's last 32-bit value, after the service's and the database's forms.
    const std::vector<BYTE> bytes = ArchiveOf(service);
    // Guards the iterator arithmetic on the next line.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<BYTE>(bytes.end() - 4, bytes.end()), (std::vector<BYTE>{1, 0, 0, 0}));
    CDHCPService restored;
    ASSERT_TRUE(LoadFrom(restored, bytes));
    EXPECT_EQ(restored.m_AllowAllocatePublicIPs, 1u);
    EXPECT_EQ(restored.m_Database.GetSettings().m_OperatingMode, 1u);
}

TEST(DHCPServiceBindings, OnlyAdapterAddressesAreAcceptable) {
    TempRegistry registry;
    ScopedTestContext scoped;
    CDHCPService service;
    CInterface adapter(CInterface::kAddress, "192.168.7.1");
    // The flag decides, not the type: the next interface is a kAddress too, but is refused.
    adapter.m_IsAdapterAddress = 1;
    EXPECT_TRUE(service.IsInterfaceAcceptable(adapter));
    EXPECT_FALSE(service.IsInterfaceAcceptable(CInterface(CInterface::kAddress, "192.168.7.2")));
    EXPECT_FALSE(service.IsInterfaceAcceptable(CInterface(CInterface::kLoopback, "127.0.0.1")));
    EXPECT_FALSE(service.IsInterfaceAcceptable(CInterface(CInterface::kDialUp, "Provider")));
}

}  // namespace
}  // namespace kelvane::test
