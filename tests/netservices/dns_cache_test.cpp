// The shared name cache: adds and refreshes, look-ups, reverse names, the purge on a manual clock,
// the setting, and many threads at once.

#include "netservices/dns_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/clock.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

using std::chrono::milliseconds;

// The tests drive a private cache on a manual clock, so expiry depends only on explicit advances.
// Entries are held by address, with a second way from name to address that Add fills and
// AddReverseName does not. Look-ups ignore age: an entry goes only when a purge finds it due, so
// the tests advance the clock, start a purge and wait for it before they look. The last test runs
// adds, look-ups and purges on several threads at once.
constexpr DWORD kFirst = 0x0A000001;
constexpr DWORD kSecond = 0x0A000002;

class DNSCacheTest : public ::testing::Test {
  protected:
    // Turns a miss into a text that no test uses as a host name, so one comparison covers both
    // outcomes.
    std::string NameOf(DWORD address) {
        std::string name;
        return m_Cache.LookupName(address, name) ? name : "<none>";
    }
    // A miss reads as 0, which is why the fixture's addresses are not 0.
    DWORD AddressOf(const std::string& name) {
        DWORD address = 0;
        return m_Cache.LookupAddress(name, address) ? address : 0;
    }
    // The clock moves first, because the purge judges entries by the current time; the wait makes
    // the result settled for the next check.
    void AdvanceAndPurge(milliseconds step) {
        m_Clock.Advance(step);
        m_Cache.StartPurge();
        m_Cache.WaitForPurge();
    }

    // The order of these members matters: the cache is built with the manual clock already in use,
    // and is destroyed before that clock is taken away.
    ManualClock m_Clock{1000};
    ScopedClock m_UseClock{m_Clock};
    CDNSCache m_Cache;
};

TEST_F(DNSCacheTest, AnAddressAddedAgainKeepsItsFirstName) {
    m_Cache.Add("first.test", kFirst);
    m_Cache.Add("second.test", kFirst);
    EXPECT_EQ(NameOf(kFirst), "first.test");
    EXPECT_EQ(AddressOf("first.test"), kFirst);
    EXPECT_EQ(AddressOf("second.test"), 0u) << "the new name is not cached";
    EXPECT_EQ(m_Cache.Size(), 1u);
}

TEST_F(DNSCacheTest, ANameAddedForASecondAddressLeadsThere) {
    m_Cache.Add("moved.test", kFirst);
    // The name now leads to the newer address, while each address keeps its own entry with the
    // same name.
    m_Cache.Add("moved.test", kSecond);
    EXPECT_EQ(AddressOf("moved.test"), kSecond);
    EXPECT_EQ(NameOf(kFirst), "moved.test");
    EXPECT_EQ(NameOf(kSecond), "moved.test");
}

TEST_F(DNSCacheTest, NamesCompareExactly) {
    m_Cache.Add("Host.Test", kFirst);
    EXPECT_EQ(AddressOf("Host.Test"), kFirst);
    EXPECT_EQ(AddressOf("host.test"), 0u);
}

TEST_F(DNSCacheTest, AnExpiredEntryAnswersUntilThePurge) {
    m_Cache.Add("old.test", kFirst);
    // The entry is 59 seconds past its lifetime here and both look-ups still find it.
    m_Clock.Advance(milliseconds(CDNSCache::kLifetimeMs + 59000));
    EXPECT_EQ(AddressOf("old.test"), kFirst);
    EXPECT_EQ(NameOf(kFirst), "old.test");
    m_Cache.StartPurge();
    m_Cache.WaitForPurge();
    EXPECT_EQ(AddressOf("old.test"), 0u);
    EXPECT_EQ(NameOf(kFirst), "<none>");
    EXPECT_EQ(m_Cache.Size(), 0u);
}

TEST_F(DNSCacheTest, ThePurgeKeepsWhatIsNotDueAndARefreshedEntry) {
    m_Cache.Add("refreshed.test", kFirst);
    m_Cache.Add("young.test", kSecond);
    m_Clock.Advance(milliseconds(CDNSCache::kLifetimeMs - 1000));
    // With L as the lifetime, both entries were added at 1000 and fall due at L + 1000. The clock
    // now reads L, so this add moves the first one to 2L and leaves its name as it was.
    m_Cache.Add("other.test", kFirst);  // refreshes the entry of kFirst
    AdvanceAndPurge(milliseconds(1000));
    EXPECT_EQ(AddressOf("young.test"), 0u) << "due exactly at the purge";
    EXPECT_EQ(AddressOf("refreshed.test"), kFirst);
    // The clock reaches 2L - 1, one millisecond before the refreshed entry is due; the last step
    // below brings it to 2L.
    AdvanceAndPurge(milliseconds(CDNSCache::kLifetimeMs - 1001));
    EXPECT_EQ(AddressOf("refreshed.test"), kFirst);
    AdvanceAndPurge(milliseconds(1));
    EXPECT_EQ(AddressOf("refreshed.test"), 0u);
}

TEST_F(DNSCacheTest, ThePurgedEntryLeavesANameThatANewerEntryHolds) {
    m_Cache.Add("moved.test", kFirst);
    m_Clock.Advance(milliseconds(CDNSCache::kLifetimeMs / 2));
    m_Cache.Add("moved.test", kSecond);
    // The first entry is now a full lifetime old and the second only half. Removing the first must
    // not take the name along, since the name already leads to the second address.
    AdvanceAndPurge(milliseconds(CDNSCache::kLifetimeMs / 2));
    EXPECT_EQ(NameOf(kFirst), "<none>");
    EXPECT_EQ(AddressOf("moved.test"), kSecond) << "the newer entry keeps the name";
    EXPECT_EQ(NameOf(kSecond), "moved.test");
}

TEST_F(DNSCacheTest, ExpiryDoesNotWrapAfterFortyNineDays) {
    // A 32-bit tick count wraps after 2^32 ms; the entry of a late add must still live its hour.
    m_Clock.Advance(milliseconds((std::uint64_t{1} << 32) - 1000));
    m_Cache.Add("late.test", kFirst);
    AdvanceAndPurge(milliseconds(2000));
    EXPECT_EQ(AddressOf("late.test"), kFirst);
}

TEST_F(DNSCacheTest, AReverseNameAnswersTheAddressOnly) {
    m_Cache.AddReverseName("www.example.test", kFirst);
    EXPECT_EQ(NameOf(kFirst), "www.example.test");
    EXPECT_EQ(AddressOf("www.example.test"), 0u);
    // The true owner of the name is learnt as usual.
    m_Cache.Add("www.example.test", kSecond);
    EXPECT_EQ(AddressOf("www.example.test"), kSecond);
    // Both entries were added at the same time, so an empty cache shows that reverse names expire
    // like the others.
    AdvanceAndPurge(milliseconds(CDNSCache::kLifetimeMs));
    EXPECT_EQ(m_Cache.Size(), 0u);
}

TEST_F(DNSCacheTest, WhileDisabledNothingIsStoredAnsweredOrPurged) {
    m_Cache.Add("held.test", kFirst);
    m_Cache.SetEnabled(false);
    EXPECT_EQ(AddressOf("held.test"), 0u);
    EXPECT_EQ(NameOf(kFirst), "<none>");
    m_Cache.Add("new.test", kSecond);
    m_Cache.AddReverseName("reverse.test", kSecond);
    // The held entry is due by now, but a purge while disabled removes nothing.
    AdvanceAndPurge(milliseconds(CDNSCache::kLifetimeMs));
    EXPECT_EQ(m_Cache.Size(), 1u) << "held entries stay; nothing new came";
    m_Cache.SetEnabled(true);
    // It answers although its lifetime has passed, as no purge has removed it yet.
    EXPECT_EQ(AddressOf("held.test"), kFirst);
    // No time needs to pass: the entry was already due, and the first purge after enabling takes
    // it.
    AdvanceAndPurge(milliseconds(0));
    EXPECT_EQ(m_Cache.Size(), 0u);
}

TEST_F(DNSCacheTest, TheSettingTravelsInBothForms) {
    // Must exist before the first load, which expects to find no stored value and so to fall back
    // to the default.
    test::TempRegistry registry;
    m_Cache.LoadFromRegistry();
    EXPECT_TRUE(m_Cache.IsEnabled()) << "default 1";
    ASSERT_TRUE(ConfigSetDWORD("Settings", "DNSCacheEnabled", 0));
    m_Cache.LoadFromRegistry();
    EXPECT_FALSE(m_Cache.IsEnabled());
    m_Cache.SetEnabled(true);
    m_Cache.SaveToRegistry();
    EXPECT_EQ(ConfigGetDWORD("Settings", "DNSCacheEnabled", 7), 1u);

    CArchive out;
    m_Cache.SetEnabled(false);
    m_Cache.Serialize(out);
    // The setting is the whole archive: one four-byte value, 0 for disabled.
    EXPECT_EQ(out.GetBuffer(), (std::vector<BYTE>{0, 0, 0, 0}));
    auto made = CreateObjectByName<CDNSCache>("CDNSCache");
    ASSERT_NE(made, nullptr);
    // A new object starts enabled, so the change to disabled below can only come from the archive.
    EXPECT_TRUE(made->IsEnabled());
    CArchive in(out.GetBuffer());
    made->Serialize(in);
    EXPECT_FALSE(made->IsEnabled());
}

TEST_F(DNSCacheTest, TheProcessCacheIsTheSocketLayersNameCache) {
    // The cast gives the address of the base part, so the comparison holds whatever the layout of
    // the class.
    EXPECT_EQ(&CurrentSocketNameCache(), static_cast<SocketNameCache*>(&theDNSCache));
}

TEST(DNSCacheThreadsTest, EightThreadsAddAndLookUpAcrossPurges) {
    ManualClock clock(1000);
    ScopedClock useClock(clock);
    CDNSCache cache;
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (DWORD i = 0; i < 2000; ++i) {
                // The thread number sits above the low 16 bits, so threads never share an address.
                // Thread 2 at i = 301 uses 0x20001, named host131073.test.
                const DWORD address = static_cast<DWORD>(t) << 16 | (i % 300);
                const std::string name = "host" + std::to_string(address) + ".test";
                // 300 is a multiple of 3, so an address that returns after 300 rounds takes the
                // same branch again and is either always a reverse name or never one.
                if (i % 3 == 0) {
                    cache.AddReverseName(name, address);
                } else {
                    cache.Add(name, address);
                }
                std::string back;
                DWORD again = 0;
                // A purge can fall between the add and the look-up, so hits are only counted here
                // and the total is merely required to be above 0.
                found += cache.LookupName(address, back) ? 1 : 0;
                found += cache.LookupAddress(name, again) ? 1 : 0;
            }
        });
    }
    std::thread purger([&] {
        while (!stop) {
            // Four rounds make a full lifetime, so entries expire while the workers are still
            // adding.
            clock.Advance(milliseconds(CDNSCache::kLifetimeMs / 4));
            cache.StartPurge();
            std::this_thread::yield();
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    // The purger stops only after the workers, so purges can overlap their whole run; it is joined
    // before the clock is moved for the last time.
    stop = true;
    purger.join();
    cache.WaitForPurge();
    EXPECT_GT(found.load(), 0);
    // A full lifetime after the last add everything left is due, so the final purge must empty the
    // cache.
    clock.Advance(milliseconds(CDNSCache::kLifetimeMs));
    cache.StartPurge();
    cache.WaitForPurge();
    EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
}  // namespace kelvane
