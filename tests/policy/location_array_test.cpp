// CLocation and CLocationArray: first match wins, loading drops unknown users and keeps the order of
// the numbers, the registry and archive forms, the assumed user of a machine.

#include "policy/location_array.h"

#include <gtest/gtest.h>

#include "policy/assumed_user.h"
#include "policy/group_member_database.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

using Names = std::vector<std::string>;

// Supplies the built-in accounts and three users, because loading locations from the registry
// checks their user names against an account database.
class LocationTest : public AccountTest {
  protected:
    LocationTest() {
        m_Accounts.CreateBuiltInAccounts();
        for (const char* name : {"alice", "bob", "carol"}) {
            m_Accounts.AddAccount(std::make_unique<CUser>(name, "", "", ""));
        }
    }

    // Matching works on the internal text, so it has to be built before the filter goes into the
    // location.
    static std::unique_ptr<CLocation> Location(const std::string& pattern, const std::string& user) {
        CIPFilter filter(pattern);
        filter.BuildInternalFilter();
        return std::make_unique<CLocation>(filter, user);
    }
    // Uses the location's own save under a freely chosen subkey, so that a test can set numbers
    // and gaps that the array would not produce itself.
    static void WriteLocation(const std::string& subkey, const std::string& pattern,
                              const std::string& user) {
        Location(pattern, user)->SaveToRegistry(std::string(kLocationsKey) + "\\" + subkey);
    }
    static Names Users(const CLocationArray& array) {
        std::lock_guard lock(array);
        Names users;
        for (const auto& element : array.GetElements()) {
            // The cast relies on the array holding nothing but locations, which the archive load
            // enforces by refusing other classes.
            users.push_back(static_cast<const CLocation&>(*element).m_Username);
        }
        return users;
    }

    CGroupMemberDatabase m_Accounts;
    CLocationArray m_Locations;
};

TEST_F(LocationTest, FirstMatchingLocationGivesTheUser) {
    m_Locations.Add(Location("192.168.1.2*", "alice"));
    m_Locations.Add(Location("192.168.1.*", "Guest"));
    m_Locations.Add(Location("*.*.*.*", "bob"));
    EXPECT_EQ(m_Locations.GetUserForAddress("192.168.1.250"), "alice");
    EXPECT_EQ(m_Locations.GetUserForAddress("192.168.1.20"), "Guest");
    EXPECT_EQ(m_Locations.GetUserForAddress("10.0.0.1"), "bob");

    CLocationArray empty;
    // No match is reported as an empty name, not as a failure.
    EXPECT_EQ(empty.GetUserForAddress("10.0.0.1"), "");
}

// The registry lists the subkeys as text, with "Location10" ahead of "Location2". Since the first
// match wins, loading has to sort by the number, or the wider pattern of 10 would move in front of
// the narrower one of 2.
TEST_F(LocationTest, LoadDropsUnknownUsersAndOrdersByNumber) {
    WriteLocation("Location0", "10.*", "deleted");
    WriteLocation("Location1", "10.1.*", "alice");
    WriteLocation("Location2", "10.2.*", "bob");
    WriteLocation("Location10", "10.*", "carol");
    WriteLocation("Location3", "10.3.*", "Administrators");  // a group, not a user
    ASSERT_EQ(Subkeys(kLocationsKey),
              (Names{"Location0", "Location1", "Location10", "Location2", "Location3"}));
    // Guest is a built-in account in the fixture, so this location passes the check for known
    // users.
    ConfigDeleteValue((std::string(kLocationsKey) + "\\Location2").c_str(), "Username");  // reads as "Guest"

    m_Locations.LoadFromRegistry(kLocationsKey, m_Accounts);
    EXPECT_EQ(Users(m_Locations), (Names{"alice", "Guest", "carol"}));
    // "Location0" covers this address too and would win with its lower number, had its unknown
    // user not been dropped.
    EXPECT_EQ(m_Locations.GetUserForAddress("10.1.0.1"), "alice");
    EXPECT_EQ(m_Locations.GetUserForAddress("10.9.0.1"), "carol");
}

TEST_F(LocationTest, MissingKeyLoadsNothing) {
    m_Locations.LoadFromRegistry(kLocationsKey, m_Accounts);
    EXPECT_TRUE(m_Locations.IsEmpty());
}

// Twelve locations are enough to have two-digit numbers, where text order and number order part.
// "Location20" lies beyond them and must go, or the next load would bring it back as a thirteenth.
TEST_F(LocationTest, SaveRemovesOldSubkeysAndKeepsTheOrderThroughALoad) {
    WriteLocation("Location20", "1.*", "alice");
    for (int i = 0; i < 12; ++i) {
        m_Locations.Add(Location("10." + std::to_string(i) + ".*", i % 2 == 0 ? "alice" : "bob"));
    }
    m_Locations.SaveToRegistry(kLocationsKey);
    EXPECT_EQ(Subkeys(kLocationsKey).size(), 12u);
    EXPECT_EQ(ConfigGetString("Locations\\Location11", "InternalFilter", ""), "010011???");
    EXPECT_EQ(ConfigGetString("Locations\\Location11", "Filter", ""), "10.11.*");
    EXPECT_EQ(ConfigGetString("Locations\\Location11", "Username", ""), "bob");

    CLocationArray loaded;
    loaded.LoadFromRegistry(kLocationsKey, m_Accounts);
    ASSERT_EQ(loaded.GetSize(), 12u);
    // The i-th pattern carries i in its second octet, so a changed order shows up at the first
    // element out of place.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(static_cast<CLocation*>(loaded.GetAt(i))->m_Filter.GetFilter(),
                  "10." + std::to_string(i) + ".*");
    }
}

// Find and Remove compare addresses, not contents: the stranger has the same pattern and user as
// the second element, yet it is not found, and removing it changes nothing.
TEST_F(LocationTest, FindAndRemoveWorkOnTheVeryObject) {
    m_Locations.Add(Location("1.*", "alice"));
    m_Locations.Add(Location("2.*", "bob"));
    auto* second = static_cast<CLocation*>(m_Locations.GetAt(1));
    const CLocation stranger(CIPFilter("2.*"), "bob");
    EXPECT_EQ(m_Locations.Find(second), 1);
    EXPECT_EQ(m_Locations.Find(&stranger), -1);
    m_Locations.Remove(&stranger);
    EXPECT_EQ(m_Locations.GetSize(), 2u);
    m_Locations.Remove(second);
    EXPECT_EQ(Users(m_Locations), (Names{"alice"}));
    m_Locations.RemoveAll();
    EXPECT_TRUE(m_Locations.IsEmpty());
}

TEST_F(LocationTest, ArchiveFormIsTheArrayOfTaggedLocations) {
    m_Locations.Add(Location("1.*", "alice"));
    m_Locations.Add(Location("2.*", "bob"));
    const std::vector<BYTE> bytes = Stored(m_Locations);
    // A count of 2, the new class CLocation (index 1) with its first object (index 2), then a known
    // class tag for the second.
    std::vector<BYTE> want = ByteBuilder().Word(2).Word(0xFFFF).Word(1).Word(9).Bytes();
    // The nine characters announced by the word before, written bare because the length is already
    // there.
    const std::string className = "CLocation";
    want.insert(want.end(), className.begin(), className.end());
    // 0x8001 is the class index 1 with the top bit set, which refers back to the class named
    // earlier. A location itself is three texts: internal filter, typed filter, user.
    for (const auto& part : {ByteBuilder().Text("001???").Text("1.*").Text("alice").Bytes(),
                             ByteBuilder().Word(0x8001).Text("002???").Text("2.*").Text("bob").Bytes()}) {
        want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_EQ(bytes, want);

    CLocationArray loaded;
    // Present before the load and gone after it, since the archive replaces the array's contents.
    loaded.Add(Location("9.*", "carol"));
    ASSERT_TRUE(LoadFrom(loaded, bytes));
    EXPECT_EQ(Users(loaded), (Names{"alice", "bob"}));
    EXPECT_EQ(loaded.GetUserForAddress("2.0.0.1"), "bob");
}

// A user is a valid archive object, so reading it works as such; the array must then reject its
// class. It marks the archive as failed and stays empty, as the casts to CLocation elsewhere
// depend on that.
TEST_F(LocationTest, ArchiveRefusesElementsThatAreNotLocations) {
    CLockableArray other;
    other.Add(std::make_unique<CUser>("alice", "", "", ""));
    CLocationArray loaded;
    CArchive ar(Stored(other));
    loaded.Serialize(ar);
    EXPECT_TRUE(ar.HasFailed());
    EXPECT_TRUE(loaded.IsEmpty());
}

// The machine's name is tried first and its address second. "PC1" is found by name even though its
// address has a location; "pc1" misses, as names compare exactly, and falls back to the address.
// With neither, the result is empty.
TEST_F(LocationTest, AssumedUserComesFromAssumptionsThenLocations) {
    CLockableStringMap assumptions;
    assumptions.SetAt("PC1", "bob");
    m_Locations.Add(Location("127.0.0.*", "alice"));
    EXPECT_EQ(FindAssumedUser("PC1", "127.0.0.1", assumptions, m_Locations), "bob");
    EXPECT_EQ(FindAssumedUser("pc1", "127.0.0.1", assumptions, m_Locations), "alice");
    EXPECT_EQ(FindAssumedUser("", "127.0.0.1", assumptions, m_Locations), "alice");
    EXPECT_EQ(FindAssumedUser("PC2", "10.0.0.1", assumptions, m_Locations), "");
}

}  // namespace
}  // namespace kelvane::test
