// The DHCP configuration used from several threads at once, as the DHCP service, an administration
// session and the engine's timer use it: archive loads that drop and bring back a scope and its
// reservations, beside reservation and scope look-ups and the lease sweep. Meant for the thread
// sanitizer build; in the others it checks that nothing deadlocks or loses the tables' consistency.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/archive.h"
#include "netservices/dhcp_database.h"
#include "tests/support/account_fixture.h"
#include "tests/support/lease_context.h"

namespace kelvane::test {
namespace {

std::vector<BYTE> ArchiveOf(bool withScopeTwo) {
    CDHCPDatabase source;
    source.AddScope(std::make_unique<CDHCPScope>(DHCPScopeFields{1, 0xFFFFFF00, "one", "10.0.1.1", 60, 1}));
    source.AddReservation(
        std::make_unique<CDHCPReservation>(DHCPReservationFields{"10.0.1.5", "kiosk", 0, 1}));
    if (withScopeTwo) {
        source.AddScope(
            std::make_unique<CDHCPScope>(DHCPScopeFields{2, 0xFFFFFF00, "two", "10.0.2.1", 60, 1}));
        source.AddReservation(
            std::make_unique<CDHCPReservation>(DHCPReservationFields{"10.0.2.5", "printer", 0, 2}));
        source.AddReservation(
            std::make_unique<CDHCPReservation>(DHCPReservationFields{"10.0.2.6", "00AA", 1, 2}));
    }
    return Stored(source);
}

class DHCPConcurrencyTest : public AccountTest {
  protected:
    LeaseContext m_Context;
    CDHCPDatabase m_Database{"DHCP"};
};

TEST_F(DHCPConcurrencyTest, ArchiveLoadsBesideLookUpsAndTheSweep) {
    const std::vector<BYTE> full = ArchiveOf(true);
    const std::vector<BYTE> reduced = ArchiveOf(false);
    std::atomic<bool> done{false};
    std::atomic<int> found{0};

    std::thread finder([&] {
        while (!done) {
            {
                const auto lock = m_Database.ReservationsLock();
                for (const char* name : {"printer", "kiosk"}) {
                    if (const CDHCPReservation* r = m_Database.FindReservationForClient(name, "00aa")) {
                        found += r->m_ScopeID != 0 && !r->m_IPAddress.empty() ? 1 : 0;
                    }
                }
            }
            const auto lock = m_Database.ScopesLock();
            if (const CDHCPScope* scope = m_Database.FindScope(2)) {
                found += scope->m_Description == "two" ? 1 : 0;
            }
        }
    });
    std::thread sweeper([&] {
        while (!done) {
            m_Context.m_Leases.SweepLeases();
            if (const LeaseRef lease = m_Context.m_Leases.FindLeaseByKeys("printer", "")) {
                found += m_Context.m_Leases.Snapshot(*lease).m_ScopeID == 2 ? 1 : 0;
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(LoadFrom(m_Database, i % 2 == 0 ? full : reduced));
    }
    done = true;
    finder.join();
    sweeper.join();

    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(m_Database.FindScope(2), nullptr);
    EXPECT_EQ(m_Database.Reservations().GetCount(), 1u);
    EXPECT_EQ(m_Context.m_Leases.AddressesOfScope(2), std::vector<std::string>{});
    EXPECT_NE(m_Context.m_Leases.FindLeaseByAddress("10.0.1.5"), nullptr);
}

}  // namespace
}  // namespace kelvane::test
