// Which address a DHCP client is offered and which options it gets, against the configuration model
// and a lease table the test holds; the echoes answer as the test says and count.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "netservices/dhcp_database.h"
#include "platform/registry.h"
#include "tests/support/account_fixture.h"
#include "tests/support/lease_context.h"

namespace kelvane::test {
namespace {

// Each test sets up scopes, reservations and leases, asks for an offer, and checks the lease that
// results. Requests go through MakeOffer, which may send echoes through ChoiceContext::Ping and
// leaves the offered lease in the context's lease table; Offer then copies it out for comparison.
// The context and the database are members of the fixture, so successive offers in one test see
// the leases that earlier ones left. SetUp gives the context a pointer to the database so that
// each echo can probe its Scopes lock. Tests that look at a scope after an offer take that lock
// only once the offer has returned.
DWORD Address(BYTE a, BYTE b, BYTE c, BYTE d) {
    return (DWORD{a} << 24) | (DWORD{b} << 16) | (DWORD{c} << 8) | d;
}

// Echoes answer from `m_Answering`; the gateway's own addresses are `m_Own`. Each echo checks that
// no other thread is kept from the database's Scopes lock while it waits.
class ChoiceContext : public LeaseContext {
  public:
    bool Ping(DWORD address) override {
        m_Pinged.push_back(address);
        if (m_Database != nullptr) {
            // The probe runs on another thread because try_lock from the calling thread would not
            // tell whether that thread itself holds the lock: it is undefined for a plain mutex
            // and succeeds for a recursive one.
            auto free = std::async(std::launch::async, [this] {
                const bool taken = m_Database->Scopes().try_lock();
                if (taken) {
                    m_Database->Scopes().unlock();
                }
                return taken;
            });
            // One blocked probe leaves the flag false for the rest of the test. get() is then
            // skipped, but the future returned by std::async still waits for its thread when it is
            // destroyed, so no probe outlives its echo.
            m_LockFreeDuringPings = m_LockFreeDuringPings && free.get();
        }
        return m_Answering.count(address) != 0 || m_AllAnswer;
    }
    bool IsOwnAddress(const std::string& name) override { return m_Own.count(name) != 0; }
    // Only the number of entries matters to these tests, so every entry is the same loopback
    // address.
    std::vector<CInterface> GetInterfaceTable() const override {
        return std::vector<CInterface>(m_InterfaceCount, CInterface(CInterface::kAddress, "127.0.0.1"));
    }

    std::set<DWORD> m_Answering;
    bool m_AllAnswer = false;
    std::set<std::string> m_Own{"192.168.0.1"};
    std::vector<DWORD> m_Pinged;
    std::size_t m_InterfaceCount = 1;
    // Not owned, and null until SetUp runs, in which case Ping skips the probe. It stays on the
    // fixture's database even when a test makes offers from a second one.
    const CDHCPDatabase* m_Database = nullptr;
    bool m_LockFreeDuringPings = true;
};

class DHCPAddressChoiceTest : public AccountTest {
  protected:
    void SetUp() override { m_Context.m_Database = &m_Database; }

    // A scope bound to 192.168.0.1 serving `first` to `last` of 192.168.0.0/24.
    CDHCPScope& AddScope(BYTE first, BYTE last, DWORD enabled = 1, const std::string& bound = "192.168.0.1") {
        DHCPScopeFields fields;
        fields.m_BoundInterface = bound;
        fields.m_Enabled = enabled;
        fields.m_LeaseDuration = 600;
        auto scope = std::make_unique<CDHCPScope>(fields);
        scope->m_InclusionRange = CIPRange(Address(192, 168, 0, first), Address(192, 168, 0, last));
        // The database owns the scope from here on. The returned reference lets a test change the
        // scope between offers, and the change applies to the next offer.
        return m_Database.AddScope(std::move(scope));
    }

    // Calls with the default host and hardware address stand for the same client, so a second
    // offer can find the lease the first one made. A test that needs another client passes both.
    static DHCPOfferRequest Request(const std::string& wanted = "0.0.0.0", const std::string& host = "pc1",
                                    const std::string& mac = "020000000001") {
        DHCPOfferRequest request;
        request.m_InterfaceAddress = "192.168.0.1";
        request.m_WantedAddress = wanted;
        request.m_HostName = host;
        request.m_HardwareAddress = mac;
        return request;
    }

    CDHCPLease Offer(const DHCPOfferRequest& request) {
        const LeaseRef lease = m_Database.MakeOffer(request);
        // No offer becomes a default lease here, so tests that expect a refusal call MakeOffer
        // themselves and compare with nullptr.
        return lease ? m_Context.m_Leases.Snapshot(*lease) : CDHCPLease();
    }

    void AddLease(const std::string& address, DWORD status, DWORD scopeID, const std::string& host,
                  DWORD ageSeconds = 0) {
        auto lease = std::make_shared<CDHCPLease>(address, scopeID, host, "", 600, status);
        // Backdates the lease: with the fixed duration of 600 seconds, an age of 900 means it ran
        // out 300 seconds ago, while an age of 50 leaves 550 seconds to run.
        lease->m_TimeStamp -= ageSeconds;
        m_Context.m_Leases.AddLease(lease);
    }

    ChoiceContext m_Context;
    CDHCPDatabase m_Database{"DHCP Service"};
};

TEST_F(DHCPAddressChoiceTest, PickFreeAddressSkipsWhatIsNeverHandedOut) {
    struct Case {
        const char* name;
        DWORD start, end;
        std::set<DWORD> answering;
        std::string expected;  // empty: none
    };
    const Case cases[] = {
        {".0 and the own address skipped",
         Address(192, 168, 0, 0),
         Address(192, 168, 0, 3),
         {},
         "192.168.0.2"},
        {"octet 255 skipped", Address(192, 168, 0, 255), Address(192, 168, 1, 0), {}, ""},
        {"answering addresses skipped",
         Address(192, 168, 0, 2),
         Address(192, 168, 0, 4),
         {Address(192, 168, 0, 2), Address(192, 168, 0, 3)},
         "192.168.0.4"},
        {"the excluded one skipped", Address(192, 168, 0, 5), Address(192, 168, 0, 6), {}, "192.168.0.6"},
        {"start above end", Address(192, 168, 0, 9), Address(192, 168, 0, 8), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDHCPScope scope;
        scope.m_InclusionRange = CIPRange(c.start, c.end);
        // An end of 0 makes the exclusion cover the start address alone: .5 is skipped and .6 is
        // still offered. Only the fourth case has a range that reaches it.
        scope.AddExclusion(CIPRange(Address(192, 168, 0, 5), 0));
        m_Context.m_Answering = c.answering;
        DHCPOfferPings pings;
        std::string address;
        bool found = false;
        // PickFreeAddress does not wait for echoes. It throws PingPending for an address whose
        // answer it lacks, the loop pings that address, and the search starts again. The same
        // pings object must be passed each time, since it carries the answers already gathered;
        // without them the search would stop at the same address forever.
        for (;;) {
            try {
                found = scope.PickFreeAddress(Address(192, 168, 0, 1), address, pings);
                break;
            } catch (const DHCPOfferPings::PingPending& pending) {
                pings.Ping(pending.m_Address);
            }
        }
        EXPECT_EQ(found, !c.expected.empty());
        EXPECT_EQ(found ? address : "", c.expected);
    }
}

TEST_F(DHCPAddressChoiceTest, ARangeEndingAtTheLastAddressEnds) {
    CDHCPScope scope;
    scope.m_NetMask = 0;
    // The end is the largest DWORD, so a step past it wraps to 0, which is again below the end. A
    // walk that tested only for address <= end would never finish. There is no retry loop here, so
    // a PingPending would fail the test as well.
    scope.m_InclusionRange = CIPRange(Address(255, 255, 255, 250), Address(255, 255, 255, 255));
    std::string address;
    EXPECT_FALSE(scope.PickFreeAddress(Address(255, 255, 255, 250), address, DHCPOfferPings()));
}

TEST_F(DHCPAddressChoiceTest, AnInterfaceWithoutScopeGetsItsClassfulNetwork) {
    // Set before the offer, because the router option is decided when the automatic scope is made.
    m_Context.m_InterfaceCount = 3;
    const CDHCPLease lease = Offer(Request());
    EXPECT_EQ(lease.m_IPAddress, "192.168.0.2");
    EXPECT_EQ(lease.m_ClientStatus, kLeaseOffered);
    EXPECT_EQ(lease.m_ComputerName, "pc1");
    EXPECT_EQ(lease.m_MACAddress, "020000000001");
    // Guards the scope pointer for the remaining checks. Taken before Offer, it would make the
    // probe in Ping report a held lock.
    std::lock_guard lock(m_Database.Scopes());
    const CDHCPScope* scope = m_Database.FindScope(1);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->m_NetMask, 0xFFFFFF00u);
    EXPECT_EQ(scope->m_InclusionRange.m_StartAddress, Address(192, 168, 0, 1));
    EXPECT_EQ(scope->m_InclusionRange.m_EndAddress, Address(192, 168, 0, 254));
    EXPECT_TRUE(scope->IsExcluded(Address(192, 168, 0, 1)));
    ASSERT_NE(scope->m_Options.GetOption(3), nullptr) << "three interfaces: the gateway routes";
    EXPECT_EQ(scope->m_Options.GetOption(3)->m_Data[3], 1);
    ASSERT_NE(scope->m_Options.GetOption(6), nullptr);
    // The scope ID, padded to ten digits, names the registry key.
    EXPECT_EQ(ConfigGetString("Services\\DHCP Service\\Database\\Scopes\\0000000001", "BoundInterface", ""),
              "192.168.0.1")
        << "saved at once";
}

TEST_F(DHCPAddressChoiceTest, AutomaticRouterOnlyWithThreeInterfacesOrARelay) {
    EXPECT_EQ(Offer(Request()).m_IPAddress, "192.168.0.2");
    {
        // The inner block releases the lock before the next offer is made.
        std::lock_guard lock(m_Database.Scopes());
        EXPECT_EQ(m_Database.FindScope(1)->m_Options.GetOption(3), nullptr);
    }
    DHCPOfferRequest relayed = Request("0.0.0.0", "pc2", "020000000002");
    relayed.m_InterfaceAddress = "192.168.7.1";
    relayed.m_RelayAddress = "10.1.2.1";
    EXPECT_EQ(Offer(relayed).m_IPAddress, "10.0.0.1") << "the relay's class A network";
    std::lock_guard lock(m_Database.Scopes());
    const CDHCPScope* scope = m_Database.FindScope(2);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->m_NetMask, 0xFF000000u);
    EXPECT_TRUE(scope->IsExcluded(Address(10, 1, 2, 1)));
    ASSERT_NE(scope->m_Options.GetOption(3), nullptr);
    EXPECT_EQ(scope->m_Options.GetOption(3)->m_Data[0], 10);
    EXPECT_EQ(scope->m_Options.GetOption(3)->m_Data[3], 1);
}

TEST_F(DHCPAddressChoiceTest, TheHeldLeaseForTheWantedAddressIsRenewed) {
    CDHCPScope& scope = AddScope(10, 20);
    const CDHCPLease first = Offer(Request("192.168.0.15"));
    EXPECT_EQ(first.m_IPAddress, "192.168.0.15") << "the wanted address is free";
    // Turns the offer into a bound lease stamped 100 seconds ago with a duration of 5, so it is 95
    // seconds past its end when the client asks again.
    m_Context.m_Leases.ChangeLease(m_Context.m_Leases.FindLeaseByAddress("192.168.0.15"),
                                   [](CDHCPLease& lease) {
                                       lease.m_ClientStatus = kLeaseBound;
                                       lease.m_TimeStamp -= 100;
                                       lease.m_LeaseDuration = 5;
                                   });
    scope.m_LeaseDuration = 900;
    const CDHCPLease renewed = Offer(Request("192.168.0.15"));
    EXPECT_EQ(renewed.m_IPAddress, "192.168.0.15");
    // The status stays bound instead of falling back to offered, which shows that the existing
    // lease was renewed and not replaced.
    EXPECT_EQ(renewed.m_ClientStatus, kLeaseBound);
    EXPECT_EQ(renewed.m_LeaseDuration, 900u);
    // The old stamp was 100 seconds back, so a stamp within 5 seconds of now must have been set by
    // the renewal.
    EXPECT_GE(renewed.m_TimeStamp + 5, CDHCPLease::Now());
}

TEST_F(DHCPAddressChoiceTest, Reservations) {
    CDHCPScope& scope = AddScope(10, 20);
    // The reserved address lies outside the scope's range of .10 to .20, so only the reservation
    // can produce it. The name PC1 also has to match the client's pc1 regardless of case.
    m_Database.AddReservation(std::make_unique<CDHCPReservation>(
        DHCPReservationFields{"192.168.0.30", "PC1", CDHCPReservation::kMatchHostName, scope.m_ScopeID}));
    const CDHCPLease reserved = Offer(Request());
    EXPECT_EQ(reserved.m_IPAddress, "192.168.0.30");
    EXPECT_EQ(reserved.m_ClientStatus, kLeaseReserved);
    EXPECT_EQ(reserved.m_LeaseDuration, CDHCPLease::kNeverExpires);
    EXPECT_EQ(Offer(Request()).m_IPAddress, "192.168.0.30") << "again: the lease held";

    scope.m_Enabled = 0;
    EXPECT_EQ(m_Database.MakeOffer(Request()), nullptr) << "a disabled scope gives nothing";

    // Enabled on another interface: the held lease goes, and an address of this interface is offered.
    scope.m_Enabled = 1;
    // The reservation still belongs to this scope, which no longer serves the requesting
    // interface. The scope added next does, and its range starts at .40.
    scope.m_BoundInterface = "192.168.9.1";
    AddScope(40, 50);
    const CDHCPLease elsewhere = Offer(Request());
    EXPECT_EQ(elsewhere.m_IPAddress, "192.168.0.40");
    EXPECT_EQ(elsewhere.m_ClientStatus, kLeaseOffered);
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("192.168.0.30"), nullptr);
}

TEST_F(DHCPAddressChoiceTest, AReservedOrHeldWantedAddressIsNotGranted) {
    AddScope(10, 20);
    m_Database.AddReservation(std::make_unique<CDHCPReservation>(
        DHCPReservationFields{"192.168.0.12", "OTHER", CDHCPReservation::kMatchHostName, 1}));
    // A refused wish does not end the request: the search falls back to the first free address,
    // .10.
    EXPECT_EQ(Offer(Request("192.168.0.12")).m_IPAddress, "192.168.0.10") << "reserved for another";
    AddLease("192.168.0.14", kLeaseBound, 1, "pc9");
    // By now pc1 holds .10, so the second client gets .11.
    EXPECT_EQ(Offer(Request("192.168.0.14", "pc2", "020000000002")).m_IPAddress, "192.168.0.11")
        << "bound to another client";
    EXPECT_EQ(
        m_Context.m_Leases.Snapshot(*m_Context.m_Leases.FindLeaseByAddress("192.168.0.14")).m_ComputerName,
        "pc9");
}

TEST_F(DHCPAddressChoiceTest, AFreeLeaseReturnsItsAddressToThePool) {
    AddScope(10, 10);
    // The range has a single address, so an offer is possible only if a lease with the free status
    // does not count as holding it.
    AddLease("192.168.0.10", kLeaseFree, 1, "gone");
    EXPECT_EQ(Offer(Request()).m_IPAddress, "192.168.0.10");
}

TEST_F(DHCPAddressChoiceTest, TheLongestReleasedLeaseIsReusedWhenEveryFreeAddressAnswers) {
    AddScope(10, 13);
    // The three leases occupy .10 to .12 and leave .13 as the only address to try. It answers, so
    // a released lease must be reused, and the one aged 900 seconds goes before those aged 300 and
    // 50.
    AddLease("192.168.0.10", kLeaseReleased, 1, "a", 50);
    AddLease("192.168.0.11", kLeaseReleased, 1, "b", 900);
    AddLease("192.168.0.12", kLeaseReleased, 1, "c", 300);
    m_Context.m_AllAnswer = true;
    EXPECT_EQ(Offer(Request()).m_IPAddress, "192.168.0.11");
    // Only .13 is pinged; the reused address gets no echo of its own.
    EXPECT_EQ(m_Context.m_Pinged, std::vector<DWORD>{Address(192, 168, 0, 13)});
    EXPECT_TRUE(m_Context.m_LockFreeDuringPings);

    // A lease released a moment ago has expired 0 seconds ago: it is not reused.
    CDHCPDatabase other{"DHCP Service"};
    m_Context.m_Leases.DeleteLeases();
    DHCPScopeFields fields;
    fields.m_BoundInterface = "192.168.0.1";
    auto scope = std::make_unique<CDHCPScope>(fields);
    scope->m_InclusionRange = CIPRange(Address(192, 168, 0, 10), Address(192, 168, 0, 10));
    other.AddScope(std::move(scope));
    // With automatic scopes off, nothing else can supply an address, so a null offer means the
    // lease was not reused.
    other.SetSettings(DHCPDatabaseFields{"", 2, 0});
    AddLease("192.168.0.10", kLeaseReleased, 1, "a");
    m_Context.m_Leases.ChangeLease(m_Context.m_Leases.FindLeaseByAddress("192.168.0.10"),
                                   [](CDHCPLease& lease) { lease.m_LeaseDuration = 1; });
    EXPECT_EQ(other.MakeOffer(Request()), nullptr);
}

TEST_F(DHCPAddressChoiceTest, AtMostEightEchoesPerOfferAndNoneUnderTheLock) {
    AddScope(2, 254);
    // Without this, an automatic scope could enter into the result once the configured one yields
    // nothing.
    m_Database.SetSettings(DHCPDatabaseFields{"", 2, 0});  // no automatic scope
    m_Context.m_AllAnswer = true;
    EXPECT_EQ(m_Database.MakeOffer(Request()), nullptr);
    // The range has 253 addresses and all of them answer, so it is the limit on echoes that ends
    // the search.
    EXPECT_EQ(m_Context.m_Pinged.size(), DHCPOfferPings::kMaxPings);
    EXPECT_TRUE(m_Context.m_LockFreeDuringPings);
}

TEST_F(DHCPAddressChoiceTest, TheSendersOwnAddressIsNotPinged) {
    AddScope(10, 20);
    DHCPOfferRequest request = Request("192.168.0.17");
    request.m_SenderAddress = "192.168.0.17";
    // A client already using the wanted address would answer the echo and make its own address
    // look taken. Having every echo answer means one ping of .17 would lose it.
    m_Context.m_AllAnswer = true;
    EXPECT_EQ(Offer(request).m_IPAddress, "192.168.0.17");
    EXPECT_TRUE(m_Context.m_Pinged.empty());
}

TEST_F(DHCPAddressChoiceTest, ClientOptionsTakeTheNearestLevelUpTo61) {
    CDHCPScope& scope = AddScope(10, 20);
    // The byte tells which level an option came from: 1 is global, 2 the scope, 3 the reservation.
    const BYTE one[] = {1};
    const BYTE two[] = {2};
    const BYTE three[] = {3};
    m_Database.m_GlobalOptions.SetOption(std::make_unique<CDHCPOption>(BYTE{15}, BYTE{1}, one));
    m_Database.m_GlobalOptions.SetOption(std::make_unique<CDHCPOption>(BYTE{6}, BYTE{1}, one));
    m_Database.m_GlobalOptions.SetOption(std::make_unique<CDHCPOption>(BYTE{62}, BYTE{1}, one));
    scope.m_Options.SetOption(std::make_unique<CDHCPOption>(BYTE{6}, BYTE{1}, two));
    scope.m_Options.SetOption(std::make_unique<CDHCPOption>(BYTE{3}, BYTE{1}, two));
    auto& reservation = m_Database.AddReservation(std::make_unique<CDHCPReservation>(
        DHCPReservationFields{"192.168.0.30", "PC1", CDHCPReservation::kMatchHostName, scope.m_ScopeID}));
    reservation.m_Options.SetOption(std::make_unique<CDHCPOption>(BYTE{3}, BYTE{1}, three));
    // The request comes from pc1, which matches the reservation, so all three levels apply to this
    // lease.
    const LeaseRef lease = m_Database.MakeOffer(Request());
    ASSERT_NE(lease, nullptr);
    CDHCPClientOptions options;
    m_Database.BuildClientOptions(options, *lease);
    std::vector<std::pair<int, int>> got;
    for (const CDHCPOption* option : options.GetOptions()) {
        got.emplace_back(option->m_Code, option->m_Data[0]);
    }
    // Option 3 is set by scope and reservation, and the reservation wins with 3. Option 6 is set
    // globally and by the scope, giving 2. Option 15 exists only globally, giving 1. Option 62 is
    // above the limit and left out. The result is ordered by code.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{3, 3}, {6, 2}, {15, 1}}));
}

TEST_F(DHCPAddressChoiceTest, DropClientLease) {
    AddScope(10, 20);
    Offer(Request());
    // The name alone is enough, in any case, even though the lease also has a hardware address.
    m_Database.DropClientLease("PC1", "");
    EXPECT_EQ(m_Context.m_Leases.Size(), 0u);
    // A client without a lease is ignored.
    m_Database.DropClientLease("nobody", "");
}

}  // namespace
}  // namespace kelvane::test
