// The DHCP lease record and the engine's lease table: expiry, the registry form, the three indexes
// and their edge cases, the sweep, and the table used from several threads at once.

#include "engine/dhcp_lease_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/config_store.h"
#include "platform/clock.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Wall time in seconds at which the fixture's clock starts. Cases give their times relative to it,
// and it is large enough that `kNow - 100` stays above zero in an unsigned DWORD.
constexpr DWORD kNow = 1'000'000;

class LeaseTest : public ::testing::Test {
  protected:
    // Sets just the three fields that the expiry cases vary, so a case can hold pairs of time and
    // duration that a freshly made lease, stamped with the present time, could not have.
    static CDHCPLease LeaseWith(DWORD status, DWORD timeStamp, DWORD duration) {
        CDHCPLease lease;
        lease.m_ClientStatus = status;
        lease.m_TimeStamp = timeStamp;
        lease.m_LeaseDuration = duration;
        return lease;
    }
    // A shared record in scope 1, stamped by the constructor with the fixture's clock. The
    // constructor takes the duration before the status, the reverse of this helper's parameters;
    // both are DWORD, so swapping them would still compile.
    static LeaseRef Lease(const std::string& address, const std::string& name, const std::string& mac,
                          DWORD status = kLeaseBound, DWORD duration = 3600) {
        return std::make_shared<CDHCPLease>(address, 1, name, mac, duration, status);
    }
    // The order of these members matters: `m_UseClock` refers to `m_Clock` and so has to come
    // after it. The table comes last and is therefore destroyed first, while the clock and the
    // temporary registry still exist.
    ManualClock m_Clock{0, std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    ScopedClock m_UseClock{m_Clock};
    test::TempRegistry m_Registry;
    DHCPLeaseTable m_Table;
};

TEST_F(LeaseTest, Expiry) {
    // A lease ends at time stamp plus duration and is still good in that very second: 999,980 + 20
    // equals now and is running, 999,979 + 20 = 999,999 is past. The sum needs more than 32 bits,
    // since 0xFFFFFF00 + 0x200 would wrap to 0x100 and make a future end look long gone. A
    // released status decides before any time is looked at.
    struct Case {
        const char* name;
        DWORD status, timeStamp, duration;
        bool expired;
    } cases[] = {
        {"running", kLeaseBound, kNow - 10, 20, false},
        {"ends exactly now", kLeaseBound, kNow - 20, 20, false},
        {"ended a second ago", kLeaseBound, kNow - 21, 20, true},
        {"never expires", kLeaseReserved, 0, CDHCPLease::kNeverExpires, false},
        {"released, whatever its times", kLeaseReleased, kNow, CDHCPLease::kNeverExpires, true},
        {"sum past 32 bits is in the future", kLeaseBound, 0xFFFFFF00u, 0x200, false},
        {"loaded from an empty key", kLeaseFree, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeaseWith(c.status, c.timeStamp, c.duration).IsExpired(), c.expired);
    }
    EXPECT_EQ(Lease("10.0.0.1", "a", "b")->m_TimeStamp, kNow) << "made now";
}

TEST_F(LeaseTest, RegistryFormKeepsAllSevenValues) {
    CDHCPLease lease("192.168.0.10", 7, "Printer", "00AA11BB22CC", 600, kLeaseReserved);
    // The key is written through `RegistryKey` and read back through a literal path, so a change
    // to the key layout fails here and not only in stored configurations.
    lease.SaveToRegistry(CDHCPLease::RegistryKey("192.168.0.10"));
    EXPECT_EQ(ConfigGetDWORD("DHCP\\Leases\\192.168.0.10", "ScopeID", 0), 7u);
    CDHCPLease loaded;
    loaded.LoadFromRegistry("DHCP\\Leases\\192.168.0.10");
    EXPECT_EQ(loaded.m_IPAddress, "192.168.0.10");
    EXPECT_EQ(loaded.m_MACAddress, "00AA11BB22CC");
    EXPECT_EQ(loaded.m_ComputerName, "Printer");
    EXPECT_EQ(loaded.m_ClientStatus, kLeaseReserved);
    EXPECT_EQ(loaded.m_ScopeID, 7u);
    EXPECT_EQ(loaded.m_TimeStamp, kNow);
    EXPECT_EQ(loaded.m_LeaseDuration, 600u);

    CDHCPLease empty;
    // Loading from a key that does not exist is no error: the record ends up without an address
    // and counts as expired.
    empty.LoadFromRegistry("DHCP\\Leases\\10.9.9.9");
    EXPECT_EQ(empty.m_IPAddress, "");
    EXPECT_TRUE(empty.IsExpired());
}

TEST_F(LeaseTest, NamesAndHardwareAddressesMatchInAnyCase) {
    m_Table.AddLease(Lease("10.0.0.1", "printer", "00aa11bb22cc"));
    for (const char* name : {"printer", "PRINTER", "PrInTeR"}) {
        ASSERT_NE(m_Table.FindLeaseByKeys(name, ""), nullptr) << name;
    }
    EXPECT_EQ(m_Table.FindLeaseByKeys("", "00AA11BB22CC")->m_IPAddress, "10.0.0.1");
    EXPECT_EQ(m_Table.FindLeaseByAddress("10.0.0.1")->m_ComputerName, "printer");
    EXPECT_EQ(m_Table.FindLeaseByAddress("10.0.0.01"), nullptr) << "the address is matched as it is";

    // Puts a key under the address by hand, so that the check for no remaining subkeys proves that
    // `DeleteLease` removes the registry key along with the record and its index entries.
    ConfigSetDWORD("DHCP\\Leases\\10.0.0.1", "ClientStatus", 2);
    m_Table.DeleteLease("10.0.0.1");
    EXPECT_EQ(m_Table.FindLeaseByKeys("printer", ""), nullptr);
    EXPECT_EQ(m_Table.FindLeaseByKeys("", "00AA11BB22CC"), nullptr);
    EXPECT_TRUE(ConfigSubkeyNames("DHCP\\Leases").empty());
    m_Table.DeleteLease("10.0.0.1");  // absent: nothing
}

TEST_F(LeaseTest, NameHitWinsAndEmptyKeysFindNothing) {
    m_Table.AddLease(Lease("10.0.0.1", "alpha", "0001"));
    m_Table.AddLease(Lease("10.0.0.2", "beta", "0002"));
    // Two records with neither name nor hardware address. If empty strings were indexed, the
    // lookup with two empty keys would hand one of these leases to every client that sends no
    // name.
    m_Table.AddLease(Lease("10.0.0.3", "", ""));
    m_Table.AddLease(Lease("10.0.0.4", "", ""));
    EXPECT_EQ(m_Table.FindLeaseByKeys("alpha", "0002")->m_IPAddress, "10.0.0.1");
    EXPECT_EQ(m_Table.FindLeaseByKeys("", ""), nullptr) << "clients without a host name share no lease";
    EXPECT_EQ(m_Table.FindLeaseByKeys("gamma", "0002")->m_IPAddress, "10.0.0.2");
}

TEST_F(LeaseTest, AddOverAnAddressDropsTheOldRecordsKeys) {
    m_Table.AddLease(Lease("10.0.0.1", "alpha", "0001"));
    // Replacing the record at an address must also take out the old record's name and hardware
    // address, or "alpha" would still lead to a lease that the table no longer holds.
    m_Table.AddLease(Lease("10.0.0.1", "beta", "0002"));
    EXPECT_EQ(m_Table.FindLeaseByKeys("alpha", ""), nullptr);
    EXPECT_EQ(m_Table.FindLeaseByKeys("", "0001"), nullptr);
    EXPECT_EQ(m_Table.FindLeaseByKeys("beta", "")->m_IPAddress, "10.0.0.1");
    EXPECT_EQ(m_Table.Size(), 1u);
}

TEST_F(LeaseTest, Rename) {
    const LeaseRef lease = Lease("10.0.0.1", "alpha", "0001");
    m_Table.AddLease(lease);
    m_Table.RenameLease(lease, "ALPHA");
    EXPECT_EQ(lease->m_ComputerName, "alpha") << "another letter case changes nothing";
    m_Table.RenameLease(lease, "Beta");
    EXPECT_EQ(m_Table.FindLeaseByKeys("alpha", ""), nullptr);
    // Compares the references, not the contents: the index has to lead to the same shared record
    // and not to a renamed copy.
    EXPECT_EQ(m_Table.FindLeaseByKeys("BETA", ""), lease);
    // An empty new name takes the old entry out and puts none in, so the record can then be found
    // by hardware address or IP address but not by name.
    m_Table.RenameLease(lease, "");
    EXPECT_EQ(m_Table.FindLeaseByKeys("beta", ""), nullptr);
    EXPECT_EQ(m_Table.FindLeaseByKeys("", ""), nullptr);
}

TEST_F(LeaseTest, SweepFreesOffersAndReleasesBindings) {
    const LeaseRef offer = Lease("10.0.0.1", "a", "01", kLeaseOffered, 10);
    const LeaseRef binding = Lease("10.0.0.2", "b", "02", kLeaseBound, 10);
    const LeaseRef running = Lease("10.0.0.3", "c", "03", kLeaseBound, 3600);
    const LeaseRef reserved = Lease("10.0.0.4", "d", "04", kLeaseReserved, CDHCPLease::kNeverExpires);
    // The table and this test share the records, so the statuses set by the sweep can be read
    // through these references. Each record is also written out, to show which keys the sweep
    // deletes.
    for (const LeaseRef& lease : {offer, binding, running, reserved}) {
        m_Table.AddLease(lease);
        lease->SaveToRegistry(CDHCPLease::RegistryKey(lease->m_IPAddress));
    }
    // Sixty seconds on, the two leases of 10 seconds ended 50 seconds ago, while the one of 3600
    // seconds still has 3540 left.
    m_Clock.SetWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 60)));
    m_Table.SweepLeases();
    EXPECT_EQ(offer->m_ClientStatus, kLeaseFree);
    EXPECT_EQ(binding->m_ClientStatus, kLeaseReleased);
    EXPECT_EQ(running->m_ClientStatus, kLeaseBound);
    EXPECT_EQ(reserved->m_ClientStatus, kLeaseReserved);
    // Only the binding that ran out loses its key. The expired offer becomes free, but the key
    // written for it above stays.
    EXPECT_EQ(ConfigSubkeyNames("DHCP\\Leases"),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(m_Table.Size(), 4u) << "no record leaves the table";
}

TEST_F(LeaseTest, SaveWritesBoundAndReservedLoadSkipsNonAddresses) {
    m_Table.AddLease(Lease("10.0.0.1", "bound", "01", kLeaseBound));
    m_Table.AddLease(Lease("10.0.0.2", "offered", "02", kLeaseOffered));
    m_Table.AddLease(Lease("10.0.0.3", "reserved", "03", kLeaseReserved));
    m_Table.SaveToRegistry();
    EXPECT_EQ(ConfigSubkeyNames("DHCP\\Leases"), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    // Two keys that the load has to pass over: one whose address does not parse, and one with no
    // address value at all.
    ConfigSetString("DHCP\\Leases\\junk", "IPAddress", "not-an-address");
    ConfigSetString("DHCP\\Leases\\empty", "ComputerName", "x");

    // A second, empty table, so whatever it finds can only have come from the registry.
    DHCPLeaseTable loaded;
    loaded.LoadFromRegistry();
    EXPECT_EQ(loaded.Size(), 2u);
    EXPECT_EQ(loaded.FindLeaseByKeys("RESERVED", "")->m_IPAddress, "10.0.0.3");
    EXPECT_EQ(loaded.FindLeaseByKeys("x", ""), nullptr);
}

TEST_F(LeaseTest, AReferenceOutlivesItsDeletionByAnotherThread) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 2000; ++i) {
            m_Table.AddLease(Lease("10.0.0.1", "host", "01"));
            m_Table.DeleteLease("10.0.0.1");
        }
        stop = true;
    });
    std::thread renamer([&] {
        const LeaseRef other = Lease("10.0.0.2", "other", "02");
        m_Table.AddLease(other);
        for (int i = 0; !stop; ++i) {
            m_Table.RenameLease(other, i % 2 == 0 ? "first" : "second");
        }
    });
    while (!stop) {
        // The reference keeps the record alive even if the other thread deletes the lease right
        // after the lookup. Nobody changes the address once the record is made, so it can be read
        // directly.
        if (const LeaseRef lease = m_Table.FindLeaseByKeys("HOST", "")) {
            EXPECT_EQ(lease->m_IPAddress, "10.0.0.1") << "the record stays whole after its deletion";
        }
        if (const LeaseRef other = m_Table.FindLeaseByAddress("10.0.0.2")) {
            // The other thread rewrites this name all the while, and reading a string during a
            // write is a data race. The name is therefore taken from a snapshot and not through
            // the reference.
            const std::string name = m_Table.Snapshot(*other).m_ComputerName;
            EXPECT_TRUE(name == "other" || name == "first" || name == "second") << name;
        }
        // The clock stands still and both leases last 3600 seconds, so nothing expires here; the
        // sweep is run for its contention with the other two threads.
        m_Table.SweepLeases();
    }
    // Both threads must have ended before the last check. The changer's final step is a delete, so
    // "host" is then gone for certain.
    changer.join();
    renamer.join();
    EXPECT_EQ(m_Table.FindLeaseByKeys("host", ""), nullptr);
}

TEST_F(LeaseTest, RenewTakesNowAndANonZeroDuration) {
    CDHCPLease lease("10.0.0.1", 1, "", "", 600, kLeaseBound);
    m_Clock.SetWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 50)));
    lease.Renew(0);
    EXPECT_EQ(lease.m_TimeStamp, kNow + 50);
    EXPECT_EQ(lease.m_LeaseDuration, 600u) << "0 keeps the duration";
    lease.Renew(90);
    EXPECT_EQ(lease.m_LeaseDuration, 90u);
}

TEST_F(LeaseTest, SecondsSinceExpiry) {
    struct Case {
        const char* name;
        DWORD status, timeStamp, duration, expected;
    } cases[] = {
        {"released long ago", kLeaseReleased, kNow - 100, 1, 99},
        {"released this second", kLeaseReleased, kNow, 1, 0},
        {"released with its time still running", kLeaseReleased, kNow - 10, 3600, 0},
        {"released, duration never", kLeaseReleased, kNow, CDHCPLease::kNeverExpires, 0},
        {"bound and run out", kLeaseBound, 0, 1, 0},
        {"offered and run out", kLeaseOffered, 0, 1, 0},
        {"free", kLeaseFree, 0, 0, 0},
        {"reserved", kLeaseReserved, 0, CDHCPLease::kNeverExpires, 0},
    };
    // Only a released lease has a count: 1,000,000 - (999,900 + 1) = 99. An end still ahead gives
    // 0, where a plain unsigned subtraction would wrap to a huge number. A bound or offered lease
    // that ran out gives 0 too, although its times alone would say 999,999.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeaseWith(c.status, c.timeStamp, c.duration).SecondsSinceExpiry(), c.expected);
    }

    // Just after a release: not the longest expired, and still expired at once.
    CDHCPLease lease("10.0.0.1", 1, "pc", "AA", 600, kLeaseBound);
    // A release stamps the present time and sets a duration of 1, so the end lies at `kNow + 1`
    // and the count is 30 at `kNow + 31`. The status makes the lease expired at once, without
    // waiting for that second.
    lease.Release();
    EXPECT_EQ(lease.m_ClientStatus, kLeaseReleased);
    EXPECT_EQ(lease.m_LeaseDuration, 1u);
    EXPECT_EQ(lease.m_TimeStamp, kNow);
    EXPECT_TRUE(lease.IsExpired());
    EXPECT_EQ(lease.SecondsSinceExpiry(), 0u);
    m_Clock.SetWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 31)));
    EXPECT_EQ(lease.SecondsSinceExpiry(), 30u);
}

TEST_F(LeaseTest, AnAcknowledgedRequestBindsAndAReservationStaysReserved) {
    struct Case {
        DWORD from, to;
        const char* mac;
        const char* name;
    } cases[] = {
        {kLeaseFree, kLeaseBound, "OLD", "old"},
        {kLeaseOffered, kLeaseBound, "OLD", "old"},
        {kLeaseBound, kLeaseBound, "OLD", "old"},
        {kLeaseReleased, kLeaseBound, "OLD", "old"},
        {kLeaseReserved, kLeaseReserved, "00AA11BB22CC", "Client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        CDHCPLease lease("10.0.0.1", 1, "old", "OLD", 600, c.from);
        // The constructor has already stamped the present time, so an old stamp is put in to make
        // the renewal by `Bind` visible.
        lease.m_TimeStamp = 5;
        // A reservation takes over the client's hardware address and name and stays reserved. From
        // the other statuses the lease becomes bound and keeps the keys it had.
        lease.Bind("00AA11BB22CC", "Client");
        EXPECT_EQ(lease.m_ClientStatus, c.to);
        EXPECT_EQ(lease.m_MACAddress, c.mac);
        EXPECT_EQ(lease.m_ComputerName, c.name);
        EXPECT_EQ(lease.m_TimeStamp, kNow);
        EXPECT_EQ(lease.m_LeaseDuration, 600u);
    }
}

TEST_F(LeaseTest, AChangeKeepsTheIndexesAndScopesListTheirAddresses) {
    const LeaseRef reserved =
        std::make_shared<CDHCPLease>("10.0.0.5", 2, "", "", CDHCPLease::kNeverExpires, kLeaseReserved);
    m_Table.AddLease(reserved);
    m_Table.AddLease(Lease("10.0.0.6", "other", "BB"));
    m_Table.AddLease(std::make_shared<CDHCPLease>("10.0.0.7", 2, "", "", 60, kLeaseOffered));
    // The reservation had no keys when it was added, so it was in neither key index. Going through
    // `ChangeLease` lets the table enter the new name and hardware address; both are then found in
    // any letter case.
    m_Table.ChangeLease(reserved, [](CDHCPLease& lease) { lease.Bind("00aa", "Kiosk"); });
    EXPECT_EQ(m_Table.FindLeaseByKeys("KIOSK", ""), reserved);
    EXPECT_EQ(m_Table.FindLeaseByKeys("", "00AA"), reserved);
    EXPECT_EQ(m_Table.AddressesOfScope(2), (std::vector<std::string>{"10.0.0.5", "10.0.0.7"}));
    EXPECT_EQ(m_Table.AddressesOfScope(1), (std::vector<std::string>{"10.0.0.6"}));
    EXPECT_TRUE(m_Table.AddressesOfScope(3).empty());

    // A record that is not in the table changes alone.
    const LeaseRef outside = Lease("10.0.0.9", "outside", "CC");
    // The change is applied to the record, but its new name must not enter the index, or the
    // lookup would return a lease that the table does not hold.
    m_Table.ChangeLease(outside, [](CDHCPLease& lease) { lease.m_ComputerName = "moved"; });
    EXPECT_EQ(m_Table.FindLeaseByKeys("moved", ""), nullptr);
}

}  // namespace
}  // namespace kelvane
