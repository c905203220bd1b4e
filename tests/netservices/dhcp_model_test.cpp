// The DHCP configuration model: the edge cases of ranges, reservations, the automatic features,
// options and scopes; the database's operations with the lease side they run; bad registry input;
// and the archive load's merge, its refusals and its all-or-nothing rule.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "netservices/dhcp_database.h"
#include "tests/support/account_fixture.h"
#include "tests/support/lease_context.h"

namespace kelvane::test {
namespace {

// Exercises the DHCP configuration model, from single value types up to a whole database that is
// stored and loaded. Small factories build scopes, reservations and options and hand them over by
// unique_ptr, so the container that takes one owns it. The plain tests need no lease table; the
// fixture tests pair a database with a lease context and, after a change, look at the lease table
// and the stored lease keys as well as at the database. The archive tests put two scopes in place,
// load a smaller or malformed archive over them, and compare pointers, leases and serialized bytes
// with the state before.
constexpr const char* kDatabaseKey = "Services\\DHCP\\Database";

DWORD Address(BYTE a, BYTE b, BYTE c, BYTE d) {
    // The bytes are widened before the shift: a BYTE would promote to a signed int, and an octet
    // of 128 or more shifted by 24 does not fit in one.
    return (DWORD{a} << 24) | (DWORD{b} << 16) | (DWORD{c} << 8) | d;
}

// A scopeID of 0 asks AddScope to number the scope itself. The fields not set here keep the
// defaults of DHCPScopeFields.
std::unique_ptr<CDHCPScope> Scope(DWORD scopeID, const std::string& description = "") {
    DHCPScopeFields fields;
    fields.m_ScopeID = scopeID;
    fields.m_Description = description;
    return std::make_unique<CDHCPScope>(fields);
}

std::unique_ptr<CDHCPReservation> Reservation(const std::string& address, const std::string& match,
                                              DWORD matchOn, DWORD scopeID) {
    return std::make_unique<CDHCPReservation>(DHCPReservationFields{address, match, matchOn, scopeID});
}

// The length is narrowed to a BYTE, so data must stay within 255 bytes. The vector dies when the
// helper returns, which works because the option keeps its own copy of the bytes.
std::unique_ptr<CDHCPOption> Option(BYTE code, std::vector<BYTE> data) {
    return std::make_unique<CDHCPOption>(code, static_cast<BYTE>(data.size()), data.data());
}

class DHCPModelTest : public AccountTest {
  protected:
    // Declared before the database, so the lease table exists before the database is built and is
    // still there while the database is destroyed.
    LeaseContext m_Context;
    CDHCPDatabase m_Database{"DHCP"};
};

// Both ends belong to the range. An end of 0 does not mean "no end" but a range of the start
// address alone, which is why start + 1 and address 0 are both outside it.
TEST(DHCPRangeTest, Contains) {
    const DWORD start = Address(10, 0, 0, 10);
    // The last row has its end 5 below its start: the ends are not swapped, so even the start is
    // not contained.
    struct Case {
        const char* name;
        DWORD end, address;
        bool contained;
    } cases[] = {
        {"EndAddress 0: the start itself", 0, start, true},
        {"EndAddress 0: the next address", 0, start + 1, false},
        {"EndAddress 0: the one before", 0, start - 1, false},
        {"EndAddress 0: address 0", 0, 0, false},
        {"the first", start + 5, start, true},
        {"the last", start + 5, start + 5, true},
        {"past the last", start + 5, start + 6, false},
        {"before the first", start + 5, start - 1, false},
        {"end below start: the start", start - 5, start, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CIPRange(start, c.end).Contains(c.address), c.contained);
    }
}

TEST(DHCPRangeTest, ReachesNetwork) {
    const DWORD mask = 0xFFFFFF00;
    const CIPRange range(Address(10, 0, 1, 200), Address(10, 0, 3, 20));
    struct Case {
        const char* name;
        CIPRange range;
        DWORD address;
        bool reaches;
    } cases[] = {
        {"the start's network", range, Address(10, 0, 1, 5), true},
        {"a network inside", range, Address(10, 0, 2, 99), true},
        {"the end's network", range, Address(10, 0, 3, 250), true},
        {"below", range, Address(10, 0, 0, 250), false},
        {"above", range, Address(10, 0, 4, 1), false},
        {"one address: its network", CIPRange(Address(10, 0, 1, 200), 0), Address(10, 0, 1, 1), true},
        {"one address: the network above", CIPRange(Address(10, 0, 1, 200), 0), Address(10, 0, 2, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.range.ReachesNetwork(c.address, mask), c.reaches);
    }
}

// MatchOn picks the one value that is compared: 0 the host name, 1 the hardware address. The
// comparison covers the whole string and ignores case. The rows that put the right text in the
// wrong argument show that the other value is not consulted.
TEST(DHCPReservationTest, Matches) {
    struct Case {
        const char* name;
        DWORD matchOn;
        const char* matchData;
        const char* host;
        const char* hardware;
        bool matches;
    } cases[] = {
        {"host name", 0, "Printer", "Printer", "00AA", true},
        {"host name in other case", 0, "Printer", "PRINTER", "", true},
        {"another host name", 0, "Printer", "Printer2", "Printer", false},
        {"hardware address", 1, "00AA11BB22CC", "x", "00AA11BB22CC", true},
        {"hardware address in lower case", 1, "00AA11BB22CC", "", "00aa11bb22cc", true},
        {"hardware address given as the host name", 1, "00AA11BB22CC", "00AA11BB22CC", "", false},
        {"MatchOn 2 never", 2, "Printer", "Printer", "Printer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CDHCPReservation reservation(DHCPReservationFields{"10.0.0.5", c.matchData, c.matchOn, 1});
        EXPECT_EQ(reservation.Matches(c.host, c.hardware), c.matches);
    }
}

// Mode 0 allows the three features whatever the option bits say. Mode 1 goes by the bits: 1 for
// the scope, 2 for the router, 4 for DNS, so {1, 4} allows DNS alone. Other modes allow nothing,
// even with all three bits set.
TEST(DHCPDatabaseTest, AutomaticFeatures) {
    CDHCPDatabase database;
    EXPECT_EQ(database.GetSettings().m_OperatingMode, 0u);
    EXPECT_EQ(database.GetSettings().m_AutoOptions, 7u) << "a new database";
    struct Case {
        DWORD mode, autoOptions;
        bool scope, router, dns;
    } cases[] = {
        {0, 0, true, true, true},    {1, 0, false, false, false},          {1, 7, true, true, true},
        {1, 1, true, false, false},  {1, 2, false, true, false},           {1, 4, false, false, true},
        {2, 7, false, false, false}, {0xFFFFFFFF, 7, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " options " << c.autoOptions);
        database.SetSettings(DHCPDatabaseFields{"", c.mode, c.autoOptions});
        EXPECT_EQ(database.AllowsAutoScope(), c.scope);
        EXPECT_EQ(database.AllowsAutoRouter(), c.router);
        EXPECT_EQ(database.AllowsAutoDNS(), c.dns);
    }
}

TEST(DHCPOptionTest, CopiesAndTheContainer) {
    const std::vector<BYTE> data = {1, 2, 3, 4, 5};
    // Five bytes are on offer but the length is 2, so the third byte of the source must not turn
    // up in the option.
    CDHCPOption option(3, 2, data.data());
    EXPECT_EQ(option.m_Data[1], 2);
    EXPECT_EQ(option.m_Data[2], 0) << "only Length bytes are copied";
    option.m_Data[200] = 9;  // past Length: assignment still copies it
    CDHCPOption copy;
    copy = option;
    EXPECT_EQ(copy.m_Code, 3);
    EXPECT_EQ(copy.m_Length, 2);
    EXPECT_EQ(copy.m_Data, option.m_Data);

    CDHCPOptionsContainer container;
    container.SetOption(Option(3, {10, 0, 0, 1}));
    container.SetOption(Option(6, {10, 0, 0, 2}));
    // Code 3 is already present, so this replaces the earlier value and the count stays at 2.
    container.SetOption(Option(3, {10, 0, 0, 9}));
    EXPECT_EQ(container.GetCount(), 2u);
    EXPECT_EQ(container.GetOption(3)->m_Data[3], 9) << "replaced by code";
    EXPECT_EQ(container.GetOption(4), nullptr);

    CDHCPOptionsContainer other;
    other.SetOption(Option(3, {1, 1, 1, 1}));
    other.SetOption(Option(15, {'l', 'a', 'n'}));
    // The pointer is taken before the copy so that the identity check below can tell an update in
    // place from a replacement.
    CDHCPOption* held = container.GetOption(3);
    // The container goes from codes {3, 6} to {3, 15}: 3 is overwritten in its existing object, 6
    // is removed, and 15 arrives as a new object. Callers that hold a pointer to option 3 can go
    // on using it.
    container.CopyFrom(other);
    EXPECT_EQ(container.GetCount(), 2u);
    EXPECT_EQ(container.GetOption(6), nullptr) << "a code the other lacks goes";
    EXPECT_EQ(container.GetOption(3), held) << "the held object stays the container's own";
    EXPECT_EQ(held->m_Data[0], 1);
    ASSERT_NE(container.GetOption(15), nullptr);
    EXPECT_NE(container.GetOption(15), other.GetOption(15));
    EXPECT_EQ(container.GetOption(15)->m_Length, 3);
    // Copying a container onto itself must leave it whole; an implementation that emptied the
    // target first would lose its own source.
    container.CopyFrom(container);
    EXPECT_EQ(container.GetCount(), 2u);
}

TEST(DHCPScopeTest, DefaultsCopyAndExclusions) {
    const CDHCPScope fresh;
    EXPECT_EQ(fresh.m_ScopeID, 0u);
    EXPECT_EQ(fresh.m_NetMask, 0xFFFFFF00u);
    EXPECT_EQ(fresh.m_Description, "");
    EXPECT_EQ(fresh.m_BoundInterface, "");
    EXPECT_EQ(fresh.m_LeaseDuration, 5184000u);
    EXPECT_EQ(fresh.m_Enabled, 1u);
    EXPECT_EQ(fresh.m_InclusionRange.m_StartAddress, 0u);
    EXPECT_EQ(fresh.m_InclusionRange.m_EndAddress, 0u);
    EXPECT_EQ(fresh.m_Exclusions.GetCount(), 0u);
    EXPECT_EQ(fresh.m_Options.GetCount(), 0u);

    // Each of these fields differs from the default checked above, so a field that CopyFrom forgot
    // would show up as its default in the target.
    CDHCPScope source(DHCPScopeFields{4, 0xFFFF0000, "Lab", "10.1.0.1", 3600, 0});
    source.m_InclusionRange = CIPRange(Address(10, 1, 0, 10), Address(10, 1, 0, 99));
    source.AddExclusion(CIPRange(Address(10, 1, 0, 20), 0));
    source.AddExclusion(CIPRange(Address(10, 1, 0, 30), Address(10, 1, 0, 39)));
    source.m_Options.SetOption(Option(3, {10, 1, 0, 1}));
    CDHCPScope target;
    target.AddExclusion(CIPRange(Address(10, 1, 0, 50), 0));
    target.CopyFrom(source);
    EXPECT_EQ(target.m_ScopeID, 4u);
    EXPECT_EQ(target.m_NetMask, 0xFFFF0000u);
    EXPECT_EQ(target.m_Description, "Lab");
    EXPECT_EQ(target.m_BoundInterface, "10.1.0.1");
    EXPECT_EQ(target.m_LeaseDuration, 3600u);
    EXPECT_EQ(target.m_Enabled, 0u);
    EXPECT_EQ(target.m_InclusionRange.m_EndAddress, Address(10, 1, 0, 99));
    EXPECT_EQ(target.m_Options.GetCount(), 1u);
    EXPECT_EQ(target.m_Exclusions.GetCount(), 2u);
    // The front elements are different objects: the two scopes own separate exclusions, so
    // destroying or changing one leaves the other intact.
    EXPECT_NE(target.m_Exclusions.GetElements().front(), source.m_Exclusions.GetElements().front());

    struct Case {
        DWORD address;
        bool excluded;
    } cases[] = {{Address(10, 1, 0, 20), true},  {Address(10, 1, 0, 21), false},
                 {Address(10, 1, 0, 30), true},  {Address(10, 1, 0, 39), true},
                 {Address(10, 1, 0, 40), false}, {Address(10, 1, 0, 50), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(target.IsExcluded(c.address), c.excluded);
    }
}

// The next number is one above the highest in use, and gaps are not filled: with scopes 1 and 7
// held, the next is 8 and not 2. An empty database starts at 1, which leaves 0 free to mean "not
// numbered yet".
TEST_F(DHCPModelTest, ScopesAreNumberedEnteredAndReplacedByKey) {
    EXPECT_EQ(m_Database.NextScopeID(), 1u);
    // AddScope returns the scope as stored, already numbered. The reference is compared again
    // further down to show that later additions do not move the object.
    CDHCPScope& first = m_Database.AddScope(Scope(0));
    EXPECT_EQ(first.m_ScopeID, 1u);
    m_Database.AddScope(Scope(7));
    EXPECT_EQ(m_Database.NextScopeID(), 8u);
    EXPECT_EQ(m_Database.AddScope(Scope(0)).m_ScopeID, 8u);
    // An ID that is already taken replaces the scope held under it, so the map ends with the three
    // keys 1, 7 and 8.
    m_Database.AddScope(Scope(7, "again"));
    EXPECT_EQ(m_Database.FindScope(7)->m_Description, "again");
    EXPECT_EQ(m_Database.FindScope(1), &first);
    EXPECT_EQ(m_Database.FindScope(2), nullptr);
    EXPECT_EQ(m_Database.Scopes().GetCount(), 3u);
    m_Database.RemoveScope(99);  // nothing
    EXPECT_EQ(m_Database.Scopes().GetCount(), 3u);
}

// Adding a reservation puts a lease that never expires in the lease table, so the address is taken
// before its client has appeared. The match data goes into the field that MatchOn names, and the
// other one stays empty.
TEST_F(DHCPModelTest, AReservationBringsItsReservedLeaseAndTakesItAway) {
    m_Database.AddReservation(Reservation("10.0.0.5", "Printer", 0, 3));
    m_Database.AddReservation(Reservation("10.0.0.6", "00AA11BB22CC", 1, 3));
    const LeaseRef byName = m_Context.m_Leases.FindLeaseByAddress("10.0.0.5");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->m_ComputerName, "Printer");
    EXPECT_EQ(byName->m_MACAddress, "");
    EXPECT_EQ(byName->m_ScopeID, 3u);
    EXPECT_EQ(byName->m_LeaseDuration, CDHCPLease::kNeverExpires);
    EXPECT_EQ(byName->m_ClientStatus, kLeaseReserved);
    const LeaseRef byHardware = m_Context.m_Leases.FindLeaseByAddress("10.0.0.6");
    ASSERT_NE(byHardware, nullptr);
    EXPECT_EQ(byHardware->m_ComputerName, "");
    EXPECT_EQ(byHardware->m_MACAddress, "00AA11BB22CC");

    // An address that already has a lease keeps it.
    const auto bound = std::make_shared<CDHCPLease>("10.0.0.7", 3, "pc", "BB", 600, kLeaseBound);
    // A client already holds this address. Replacing its lease with a reserved one would lose the
    // client's binding, so the check below expects the very same object.
    m_Context.m_Leases.AddLease(bound);
    m_Database.AddReservation(Reservation("10.0.0.7", "pc", 0, 3));
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.0.7"), bound);

    // The lease is written out first so that there is a stored key to delete. Without this line
    // the registry check below would pass even if the removal left the registry alone.
    byName->SaveToRegistry(CDHCPLease::RegistryKey("10.0.0.5"));
    m_Database.RemoveReservation("10.0.0.5");
    m_Database.RemoveReservation("10.9.9.9");  // nothing
    EXPECT_EQ(m_Database.FindReservationByAddress("10.0.0.5"), nullptr);
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.0.5"), nullptr);
    EXPECT_FALSE(ConfigValueExists("DHCP\\Leases\\10.0.0.5", "IPAddress"));
    EXPECT_NE(m_Database.FindReservationByAddress("10.0.0.6"), nullptr);
}

TEST_F(DHCPModelTest, FindReservationForClientTakesTheFirstInAddressOrder) {
    m_Database.AddReservation(Reservation("10.0.0.9", "kiosk", 0, 1));
    m_Database.AddReservation(Reservation("10.0.0.10", "00AA", 1, 1));
    m_Database.AddReservation(Reservation("10.0.0.8", "other", 0, 1));
    // The search returns a raw pointer to a reservation that the database owns, so the lock is
    // held across both the search and the use of the result.
    const auto lock = m_Database.ReservationsLock();
    // "10.0.0.10" comes before "10.0.0.9" in text order: both match, the first wins, every time.
    for (int i = 0; i < 3; ++i) {
        const CDHCPReservation* found = m_Database.FindReservationForClient("KIOSK", "00aa");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->m_IPAddress, "10.0.0.10");
    }
    EXPECT_EQ(m_Database.FindReservationForClient("Kiosk", "")->m_IPAddress, "10.0.0.9");
    EXPECT_EQ(m_Database.FindReservationForClient("nobody", "FFFF"), nullptr);
}

TEST_F(DHCPModelTest, RemoveScopeTakesItsReservationsAndEveryLeaseOfIt) {
    m_Database.AddScope(Scope(1));
    m_Database.AddScope(Scope(2));
    m_Database.AddReservation(Reservation("10.0.1.5", "a", 0, 1));
    m_Database.AddReservation(Reservation("10.0.2.5", "b", 0, 2));
    m_Database.AddReservation(Reservation("10.0.2.6", "c", 0, 2));
    // This lease has no reservation behind it. It goes only if RemoveScope also clears leases by
    // their scope ID and does not stop at those its reservations brought.
    const auto bound = std::make_shared<CDHCPLease>("10.0.2.50", 2, "d", "DD", 600, kLeaseBound);
    m_Context.m_Leases.AddLease(bound);
    bound->SaveToRegistry(CDHCPLease::RegistryKey("10.0.2.50"));

    m_Database.RemoveScope(2);
    EXPECT_EQ(m_Database.FindScope(2), nullptr);
    EXPECT_NE(m_Database.FindScope(1), nullptr);
    EXPECT_EQ(m_Database.FindReservationByAddress("10.0.2.5"), nullptr);
    EXPECT_EQ(m_Database.FindReservationByAddress("10.0.2.6"), nullptr);
    EXPECT_NE(m_Database.FindReservationByAddress("10.0.1.5"), nullptr);
    EXPECT_TRUE(m_Context.m_Leases.AddressesOfScope(2).empty());
    // Scope 1 keeps its reserved lease, so the clearing is limited to the scope removed.
    EXPECT_EQ(m_Context.m_Leases.AddressesOfScope(1), std::vector<std::string>{"10.0.1.5"});
    EXPECT_FALSE(ConfigValueExists("DHCP\\Leases\\10.0.2.50", "IPAddress"));
}

// A load from the registry merges into what is held and does not fail on a bad entry: missing
// values take defaults, odd lengths are made to fit, and reservations with an unusable address are
// left out.
TEST_F(DHCPModelTest, BadRegistryInputTakesDefaultsAndIsSkipped) {
    const std::string key = kDatabaseKey;
    // A scope key with no values at all, and one stored with ScopeID 0 among numbered ones.
    ConfigSetString((key + "\\Scopes\\empty").c_str(), "Description", "no values but this");
    ConfigSetDWORD((key + "\\Scopes\\0000000004").c_str(), "ScopeID", 4);
    // Options: data shorter than the length, a length past 255, a code stored under another key.
    const std::string options = key + "\\Scopes\\0000000004\\Options";
    // Option 3 claims 6 bytes but stores 2. The length is kept and the four missing bytes read as
    // zero.
    ConfigSetDWORD((options + "\\3").c_str(), "Option", 3);
    ConfigSetDWORD((options + "\\3").c_str(), "OptionLength", 6);
    const BYTE two[] = {10, 0};
    ConfigSetBinary((options + "\\3").c_str(), "OptionData", two, sizeof two);
    ConfigSetDWORD((options + "\\6").c_str(), "Option", 6);
    // The length is held in a BYTE, so 0x102 (258) becomes 2, and the third data byte stored below
    // is not taken over.
    ConfigSetDWORD((options + "\\6").c_str(), "OptionLength", 0x102);
    const BYTE three[] = {1, 2, 3};
    ConfigSetBinary((options + "\\6").c_str(), "OptionData", three, sizeof three);
    // The subkey says 15 and the value says 44. The subkey wins, as it is what keeps the codes in
    // one container unique.
    ConfigSetDWORD((options + "\\15").c_str(), "Option", 44);
    // Reservations whose address cannot be a key.
    ConfigSetString((key + "\\Reservations\\a").c_str(), "IPAddress", "..\\Settings");
    // The address serves as a key name in the registry, so text that is not an address, such as a
    // relative path or a host name, cannot be accepted.
    ConfigSetString((key + "\\Reservations\\b").c_str(), "IPAddress", "printer");
    ConfigSetString((key + "\\Reservations\\c").c_str(), "IPAddress", "10.0.0.5");
    // What the database holds before the load stays.
    m_Database.AddScope(Scope(9, "held"));

    m_Database.LoadFromRegistry(key);
    EXPECT_EQ(m_Database.GetSettings().m_OperatingMode, 0u);
    // A missing value reads as 0 and not as the 7 of a new database. In mode 0 the features are
    // allowed all the same, since the bits count only in mode 1.
    EXPECT_EQ(m_Database.GetSettings().m_AutoOptions, 0u);
    EXPECT_EQ(m_Database.FindScope(9)->m_Description, "held");
    // Numbering looks at the held scopes as well as the loaded ones: with 4 and 9 in use, the
    // scope without a number becomes 10.
    const CDHCPScope* renumbered = m_Database.FindScope(10);
    ASSERT_NE(renumbered, nullptr) << "the scope stored as 0 takes the next number";
    EXPECT_EQ(renumbered->m_Description, "no values but this");
    EXPECT_EQ(renumbered->m_NetMask, 0xFFFFFF00u);
    EXPECT_EQ(renumbered->m_LeaseDuration, 5184000u);
    EXPECT_EQ(renumbered->m_Enabled, 1u);

    const CDHCPScope& scope = *m_Database.FindScope(4);
    const CDHCPOption& shortData = *scope.m_Options.GetOption(3);
    EXPECT_EQ(shortData.m_Length, 6);
    EXPECT_EQ(std::vector<BYTE>(shortData.m_Data.begin(), shortData.m_Data.begin() + 6),
              (std::vector<BYTE>{10, 0, 0, 0, 0, 0}));
    const CDHCPOption& wrapped = *scope.m_Options.GetOption(6);
    EXPECT_EQ(wrapped.m_Length, 2) << "0x102 modulo 256";
    EXPECT_EQ(wrapped.m_Data[1], 2);
    EXPECT_EQ(wrapped.m_Data[2], 0);
    ASSERT_NE(scope.m_Options.GetOption(15), nullptr) << "the code of its key";
    EXPECT_EQ(scope.m_Options.GetOption(15)->m_Code, 15);
    EXPECT_EQ(scope.m_Options.GetOption(44), nullptr);

    EXPECT_EQ(m_Database.Reservations().GetCount(), 1u);
    EXPECT_NE(m_Database.FindReservationByAddress("10.0.0.5"), nullptr);
    // The one accepted reservation brought its reserved lease, and the two skipped ones left
    // nothing in the lease table.
    EXPECT_EQ(m_Context.m_Leases.Size(), 1u);
}

// ---- The archive load ----

class DHCPArchiveTest : public DHCPModelTest {
  protected:
    // The archive of a database with scope 1 and reservation 10.0.1.5 only.
    static std::vector<BYTE> ScopeOneOnly() {
        // A separate database serves as the source, so the archive is built without touching the
        // scopes and reservations of m_Database.
        CDHCPDatabase source;
        source.AddScope(Scope(1, "kept"));
        source.AddReservation(Reservation("10.0.1.5", "a", 0, 1));
        // HoldTwoScopes has no reservation for this address, so the load has to add it and not
        // merely update one.
        source.AddReservation(Reservation("10.0.1.6", "new", 0, 1));
        return Stored(source);
    }

    void HoldTwoScopes() {
        m_Database.AddScope(Scope(1, "old"));
        m_Database.AddScope(Scope(2));
        m_Database.AddReservation(Reservation("10.0.1.5", "a", 0, 1));
        m_Database.AddReservation(Reservation("10.0.1.7", "dropped", 0, 1));
        m_Database.AddReservation(Reservation("10.0.2.5", "b", 0, 2));
        m_Database.m_GlobalOptions.SetOption(Option(6, {8, 8, 8, 8}));
        m_Context.m_Leases.AddLease(
            std::make_shared<CDHCPLease>("10.0.2.50", 2, "d", "DD", 600, kLeaseBound));
        // These are the three addresses whose leases the load must remove, so they need stored
        // keys that can be seen to disappear.
        for (const char* address : {"10.0.2.5", "10.0.2.50", "10.0.1.7"}) {
            m_Context.m_Leases.FindLeaseByAddress(address)->SaveToRegistry(CDHCPLease::RegistryKey(address));
        }
        // The registry now holds both scopes. A later save therefore has to delete the subkeys of
        // what was dropped as well as write what is left.
        m_Database.SaveToRegistry(kDatabaseKey);
    }
};

TEST_F(DHCPArchiveTest, ALoadThatDropsAScopeTakesItsReservationsAndLeasesFromTheTableAndRegistry) {
    HoldTwoScopes();
    // Kept to check that the load merges by key: a scope present on both sides must remain the
    // same object, or pointers held elsewhere would dangle.
    CDHCPScope* held = m_Database.FindScope(1);
    ASSERT_TRUE(LoadFrom(m_Database, ScopeOneOnly()));

    EXPECT_EQ(m_Database.FindScope(2), nullptr);
    EXPECT_EQ(m_Database.FindScope(1), held) << "the held scope is updated in place";
    EXPECT_EQ(held->m_Description, "kept");
    EXPECT_EQ(m_Database.FindReservationByAddress("10.0.2.5"), nullptr);
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.2.5"), nullptr);
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.2.50"), nullptr);
    EXPECT_FALSE(ConfigValueExists("DHCP\\Leases\\10.0.2.5", "IPAddress"));
    EXPECT_FALSE(ConfigValueExists("DHCP\\Leases\\10.0.2.50", "IPAddress"));
    // The reservations' own merge runs the lease side too.
    EXPECT_EQ(m_Database.FindReservationByAddress("10.0.1.7"), nullptr);
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.1.7"), nullptr) << "a dropped reservation's lease";
    EXPECT_FALSE(ConfigValueExists("DHCP\\Leases\\10.0.1.7", "IPAddress"));
    ASSERT_NE(m_Context.m_Leases.FindLeaseByAddress("10.0.1.6"), nullptr) << "a new reservation's lease";
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("10.0.1.6")->m_ClientStatus, kLeaseReserved);
    EXPECT_EQ(m_Database.m_GlobalOptions.GetCount(), 0u) << "codes the archive lacks go";

    // The keys of scope 2 and its reservation date from the save in HoldTwoScopes, so writing only
    // the present entries would leave them behind to come back at the next load.
    m_Database.SaveToRegistry(kDatabaseKey);
    EXPECT_FALSE(ConfigValueExists("Services\\DHCP\\Database\\Scopes\\0000000002", "ScopeID"));
    EXPECT_FALSE(ConfigValueExists("Services\\DHCP\\Database\\Reservations\\10.0.2.5", "IPAddress"));
    EXPECT_TRUE(ConfigValueExists("Services\\DHCP\\Database\\Scopes\\0000000001", "ScopeID"));
}

TEST_F(DHCPArchiveTest, AnArchiveThatEndsEarlyAtAnyByteLeavesTheDatabaseAsItWas) {
    const std::vector<BYTE> archive = ScopeOneOnly();
    HoldTwoScopes();
    const std::vector<BYTE> before = Stored(m_Database);
    // Counted after both databases have been set up, so a difference at the end can only come from
    // the failed loads.
    const std::size_t leases = m_Context.m_Leases.Size();
    // The sizes run from an empty archive to one byte short of the full one, so the cut falls
    // inside each field and between fields. A load that applied entries while still reading would
    // change the database at some of these sizes.
    for (std::size_t size = 0; size < archive.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(LoadFrom(m_Database, std::vector<BYTE>(archive.begin(), archive.begin() + size)));
        // An ASSERT, because once the database has changed, the comparisons for the remaining
        // sizes would mean nothing.
        ASSERT_EQ(Stored(m_Database), before);
    }
    EXPECT_EQ(m_Context.m_Leases.Size(), leases);
    // The whole archive loads, which shows that the refusals above came from the cut and not from
    // the content.
    EXPECT_TRUE(LoadFrom(m_Database, archive));
}

TEST_F(DHCPArchiveTest, MapsAndListsOfAnotherClassAndReservationsThatCannotBeKeysAreRefused) {
    HoldTwoScopes();
    const std::vector<BYTE> before = Stored(m_Database);
    // Builds a valid archive with one reservation and then swaps its map key, leaving the address
    // inside the reservation as it was. Key and address can thus be made to disagree, which the
    // database's own operations would not produce.
    const auto withReservation = [](const std::string& key, const std::string& address) {
        CDHCPDatabase source;
        source.AddReservation(Reservation(address, "x", 0, 1));
        std::vector<BYTE> bytes = Stored(source);
        // Rewrite the one key (it follows the settings, the empty scope map and the count).
        CArchive ar;
        ar.WriteString(key);
        const std::size_t at = 4 + 4 + 4 + 4;
        bytes.erase(bytes.begin() + at, bytes.begin() + at + 1 + address.size());
        bytes.insert(bytes.begin() + at, ar.GetBuffer().begin(), ar.GetBuffer().end());
        return bytes;
    };
    // Writes the start of a database archive by hand, as far as the first scope, so that the class
    // name of the map element can be chosen freely.
    const auto scopeNamed = [](const std::string& className) {
        CArchive ar;
        ar.WriteDWORD(0);
        ar.WriteDWORD(7);
        ar.WriteDWORD(1);  // one scope
        ar.WriteString("1");
        ar.WriteString(className);
        CIPRange(1, 2).Serialize(ar);
        return ar.GetBuffer();
    };
    // The exclusions come last in a scope's archive, so cutting off the empty list's count and
    // appending a count of 1 and an object gives a scope with one exclusion of a chosen class.
    const auto exclusionOfClass = [](const CObject& object) {
        CDHCPScope scope;
        std::vector<BYTE> bytes = Stored(scope);
        bytes.resize(bytes.size() - 2);  // the empty list's count
        CArchive ar;
        ar.WriteCount(1);
        ar.WriteObject(&object);
        bytes.insert(bytes.end(), ar.GetBuffer().begin(), ar.GetBuffer().end());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<BYTE> archive;
    } cases[] = {
        {"a scope map element of class CIPRange", scopeNamed("CIPRange")},
        {"a scope map element of an unknown class", scopeNamed("CNoSuchClass")},
        {"a reservation keyed by a path", withReservation("..\\Settings", "..\\Settings")},
        {"a reservation keyed by a name", withReservation("printer", "printer")},
        {"a reservation whose key is not its address", withReservation("10.0.0.1", "10.0.0.2")},
    };
    // The cases share one database, so each refusal must leave it unchanged for the next
    // comparison to hold.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LoadFrom(m_Database, c.archive));
        EXPECT_EQ(Stored(m_Database), before);
    }

    EXPECT_TRUE(LoadFrom(m_Database, withReservation("10.0.0.3", "10.0.0.3"))) << "the rewrite itself";
    EXPECT_NE(m_Database.FindReservationByAddress("10.0.0.3"), nullptr);

    CDHCPScope scope;
    EXPECT_FALSE(LoadFrom(scope, exclusionOfClass(CDHCPOption())));
    EXPECT_EQ(scope.m_Exclusions.GetCount(), 0u);
    // The same splice with a CIPRange loads, so it was the class of the element that had the
    // CDHCPOption refused. The range (5, 0) is the single address 5.
    EXPECT_TRUE(LoadFrom(scope, exclusionOfClass(CIPRange(5, 0))));
    EXPECT_TRUE(scope.IsExcluded(5));
}

TEST_F(DHCPArchiveTest, AContainerLoadKeepsItsObjectsAndTakesTheEntrysCode) {
    CDHCPOptionsContainer container;
    container.SetOption(Option(3, {1, 2, 3, 4}));
    container.SetOption(Option(6, {5, 6, 7, 8}));
    CDHCPOption* held = container.GetOption(3);
    CArchive ar;
    // A container is stored as a DWORD count, then for each entry a code byte followed by the
    // option itself. The code therefore appears twice, and the two can differ.
    ar.WriteDWORD(2);
    ar.WriteByte(3);
    Option(3, {9})->Serialize(ar);
    ar.WriteByte(12);
    Option(99, {'p', 'c'})->Serialize(ar);  // stored under 12 with the code 99
    ASSERT_TRUE(LoadFrom(container, ar.GetBuffer()));
    EXPECT_EQ(container.GetCount(), 2u);
    // Option 3 is updated in place while its length shrinks from 4 to 1, so the old bytes 2, 3 and
    // 4 must be cleared and not left behind the new data.
    EXPECT_EQ(container.GetOption(3), held);
    EXPECT_EQ(held->m_Length, 1);
    EXPECT_EQ(held->m_Data[1], 0) << "bytes past the new length are zero";
    EXPECT_EQ(container.GetOption(6), nullptr);
    ASSERT_NE(container.GetOption(12), nullptr);
    // The code byte of the entry overrides the 99 inside the option; otherwise a lookup by 12
    // would return an option that calls itself 99.
    EXPECT_EQ(container.GetOption(12)->m_Code, 12);
}

}  // namespace
}  // namespace kelvane::test
