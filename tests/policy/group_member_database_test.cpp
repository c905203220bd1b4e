// CGroupMemberDatabase: built-in accounts, registry load and save, counters, removal, name rules and
// the archive form.

#include "policy/group_member_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/diagnostics.h"
#include "policy/group.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

using Members = CGroup::Members;
using Names = std::vector<std::string>;

// Starts each test with an empty database and records what the code under test reports, so that a
// test can count the refusals.
class DatabaseTest : public AccountTest {
  protected:
    DatabaseTest() {
        // The sink holds a pointer to this fixture, so it must not stay installed longer than the
        // fixture lives.
        SetDiagnosticSink([this](const std::string& line) { m_Diagnostics.push_back(line); });
    }
    // Runs before the members are destroyed, so a line reported later cannot be pushed into a
    // vector that is gone.
    ~DatabaseTest() override { SetDiagnosticSink({}); }

    static std::unique_ptr<CUser> User(const std::string& name, const std::string& password = "") {
        return std::make_unique<CUser>(name, "", password, "");
    }
    // Copies the list out while the group is locked; the return value is built before the guard
    // lets go, so the caller can compare it without a lock.
    static Members MembersOf(const CGroup& group) {
        std::lock_guard lock(group);
        return group.GetMembers();
    }
    // Gives the names in the map's own order, which goes by byte value: "Zoe" comes before "kept".
    // The registry lists subkeys without regard to case, so the same accounts can appear in
    // another order there.
    static Names AccountNames(const CGroupMemberDatabase& database) {
        Names names;
        for (const auto& [name, element] : database.GetElements()) {
            names.push_back(name);
        }
        return names;
    }
    static std::string Key(const std::string& name) { return std::string(kUserDatabaseKey) + "\\" + name; }

    CGroupMemberDatabase m_Database;
    std::vector<std::string> m_Diagnostics;
};

// Creating the accounts writes them through to the registry: the subkeys are there although
// nothing here calls SaveToRegistry.
TEST_F(DatabaseTest, BuiltInAccountsOnAnEmptyRegistry) {
    m_Database.CreateBuiltInAccounts();
    EXPECT_EQ(AccountNames(m_Database), (Names{"Administrator", "Administrators", "Guest", "Users"}));
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"Administrator", "Administrators", "Guest", "Users"}));

    CUser* administrator = m_Database.FindAs<CUser>("Administrator");
    ASSERT_NE(administrator, nullptr);
    EXPECT_EQ(administrator->GetDescription(), "Built in account for administering this server");
    // The administrator starts with an empty password and must change it, while the guest starts
    // without that demand.
    EXPECT_EQ(administrator->m_UserMustChangePassword, 1u);
    EXPECT_EQ(administrator->m_Password, "");
    CUser* guest = m_Database.FindAs<CUser>("Guest");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->GetDescription(), "Built in account for guest access to this server");
    EXPECT_EQ(guest->m_UserMustChangePassword, 0u);
    CGroup* administrators = m_Database.FindAs<CGroup>("Administrators");
    ASSERT_NE(administrators, nullptr);
    EXPECT_EQ(administrators->GetDescription(), "Members can administer this server");
    // The number beside a member is its mark: 0 for a user, 1 for a group.
    EXPECT_EQ(MembersOf(*administrators), (Members{{"Administrator", 0}}));
    CGroup* users = m_Database.FindAs<CGroup>("Users");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->GetDescription(), "Ordinary users");
    EXPECT_EQ(MembersOf(*users), (Members{{"Administrator", 0}, {"Guest", 0}}));
    // Members are stored below the group's own key as one DWORD value per member, with the
    // member's name as value name and the mark as data.
    EXPECT_EQ(DwordValues(Key("Users") + "\\Members"),
              (std::vector<std::pair<std::string, DWORD>>{{"Administrator", 0}, {"Guest", 0}}));
    // The default of 0 differs from the expected 1, so a missing value would fail here too.
    EXPECT_EQ(ConfigGetDWORD(Key("Administrator").c_str(), "UserMustChangePassword", 0), 1u);
}

// A second and a third database on the same registry stand in for restarts of the server. Accounts
// found by the load are left as they are, and a built-in account that is missing is made again
// with its default members.
TEST_F(DatabaseTest, RestartCreatesNothingNewAndRecreatesADeletedGroup) {
    m_Database.CreateBuiltInAccounts();
    m_Database.FindAs<CUser>("Guest")->m_RealName = "changed in memory only";

    CGroupMemberDatabase restarted;
    restarted.LoadFromRegistry(kUserDatabaseKey);
    restarted.CreateBuiltInAccounts();
    EXPECT_EQ(AccountNames(restarted), (Names{"Administrator", "Administrators", "Guest", "Users"}));
    // The real name was changed without a save, so the restarted database must show the empty one
    // from the registry.
    EXPECT_EQ(restarted.FindAs<CUser>("Guest")->m_RealName, "");

    // Removal deletes the subkey at once, which is why the next database can miss the group
    // without a save in between.
    ASSERT_TRUE(restarted.RemoveAccount("Users"));
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"Administrator", "Administrators", "Guest"}));
    CGroupMemberDatabase again;
    again.LoadFromRegistry(kUserDatabaseKey);
    again.CreateBuiltInAccounts();
    CGroup* users = again.FindAs<CGroup>("Users");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(MembersOf(*users), (Members{{"Administrator", 0}, {"Guest", 0}}));
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"Administrator", "Administrators", "Guest", "Users"}));
}

// The account's name comes from the "Name" value and not from the subkey: "subkey-1" loads as
// "Zoe". An entry with an unknown type or with none is passed over, and an account already in the
// map stays, since loading adds to what is there.
TEST_F(DatabaseTest, LoadKeysAccountsByNameAndSkipsOtherTypes) {
    ConfigSetString(Key("subkey-1").c_str(), "Type", "User");
    ConfigSetString(Key("subkey-1").c_str(), "Name", "Zoe");
    ConfigSetString(Key("odd").c_str(), "Type", "Printer");
    ConfigSetString(Key("odd").c_str(), "Name", "odd");
    ConfigSetString(Key("untyped").c_str(), "Name", "untyped");
    ConfigSetString(Key("team").c_str(), "Type", "Group");
    ConfigSetString(Key("team").c_str(), "Name", "team");
    m_Database.AddAccount(User("kept"));

    m_Database.LoadFromRegistry(kUserDatabaseKey);
    EXPECT_EQ(AccountNames(m_Database), (Names{"Zoe", "kept", "team"}));
    EXPECT_NE(m_Database.FindAs<CUser>("Zoe"), nullptr);
    EXPECT_NE(m_Database.FindAs<CGroup>("team"), nullptr);

    // Saving writes under the account names and clears the rest, so "subkey-1" becomes "Zoe" and
    // the two skipped entries disappear from the registry.
    m_Database.SaveToRegistry(kUserDatabaseKey);
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"kept", "team", "Zoe"}));
}

// Reading has to open the key without creating it, or a mere load would leave an empty database
// key behind.
TEST_F(DatabaseTest, LoadOfAMissingKeyLoadsNothingAndCreatesNothing) {
    m_Database.LoadFromRegistry(kUserDatabaseKey);
    EXPECT_TRUE(m_Database.IsEmpty());
    const ScopedKey root(ConfigOpenRootKey());
    EXPECT_FALSE(KeyExists(root.Get(), kUserDatabaseKey));
}

// Saving makes the registry mirror the map: subkeys without an account go, and values of the
// remaining accounts are overwritten from memory.
TEST_F(DatabaseTest, SaveRemovesSubkeysOfRemovedAccountsAndRewritesTheRest) {
    for (const char* name : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(m_Database.AddAccount(User(name)));
    }
    ConfigSetString(Key("stray").c_str(), "Type", "User");
    // Unlike RemoveAccount, RemoveKey leaves the registry alone and hands the object to the
    // caller, which gives the save a leftover subkey to clear.
    std::unique_ptr<CObject> detached = m_Database.RemoveKey("b");  // gone from the map, key kept
    m_Database.FindAs<CUser>("d")->m_RealName = "Dee";
    ConfigSetString(Key("a").c_str(), "RealName", "edited behind our back");

    m_Database.SaveToRegistry(kUserDatabaseKey);
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"a", "c", "d"}));
    EXPECT_EQ(ConfigGetString(Key("d").c_str(), "RealName", ""), "Dee");
    // The default "?" tells an empty stored text from a missing value: the outside edit must be
    // overwritten by the empty name held in memory.
    EXPECT_EQ(ConfigGetString(Key("a").c_str(), "RealName", "?"), "");
}

TEST_F(DatabaseTest, SaveCountersWritesUsersOnly) {
    m_Database.AddAccount(User("u"));
    m_Database.AddAccount(std::make_unique<CGroup>("g", ""));
    // AddAccount has already written both accounts. Deleting the whole key first leaves just what
    // SaveCounters itself writes.
    ConfigDeleteKey(kUserDatabaseKey);
    CUser* user = m_Database.FindAs<CUser>("u");
    user->m_TimeOnLine = 77;
    user->m_ClosingBalance = CCurrency::FromCount(-5);

    m_Database.SaveCounters(kUserDatabaseKey);
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"u"}));
    EXPECT_EQ(ConfigGetDWORD(Key("u").c_str(), "TimeOnLine", 0), 77u);
    // The balance is stored as a signed 64-bit count in two halves: -5 is 0xFFFFFFFFFFFFFFFB, so
    // the high half is 0xFFFFFFFF and the low half 0xFFFFFFFB.
    EXPECT_EQ(ConfigGetDWORD(Key("u").c_str(), "ClosingBalanceHi", 0), 0xFFFFFFFFu);
    EXPECT_EQ(ConfigGetDWORD(Key("u").c_str(), "ClosingBalanceLo", 0), 0xFFFFFFFBu);
    // Counters are a part of the user's registry form; saving them must not write the password
    // along with them.
    EXPECT_FALSE(ConfigValueExists(Key("u").c_str(), "Password"));
}

// Names also serve as registry subkeys, where a backslash would split the path and case makes no
// difference. So separators, control characters, "." and ".." are refused, as is a name that
// differs from an existing one in case alone. The length limit is 255 bytes: 255 pass, 256 do not.
TEST_F(DatabaseTest, AddAccountRefusesUnusableAndCollidingNames) {
    ASSERT_TRUE(m_Database.AddAccount(User("Bob", "first")));
    const std::string refused[] = {"",     ".",       "..",  "a\\b", "a/b", "tab\there",
                                   "nl\n", "del\x7F", "Bob", "bob",  "BOB", std::string(256, 'n')};
    for (const std::string& name : refused) {
        EXPECT_FALSE(m_Database.AddAccount(User(name, "second"))) << name;
    }
    EXPECT_EQ(AccountNames(m_Database), (Names{"Bob"}));
    // A refused duplicate must leave the first account untouched; with "second" here, a new
    // account would have replaced its password.
    EXPECT_EQ(m_Database.FindAs<CUser>("Bob")->m_Password, "first");
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"Bob"}));

    // The near misses of the rules above: the longest name allowed, three dots instead of two, a
    // space and a dot inside, bytes above 0x7F, and an existing name with one character more.
    const std::string accepted[] = {std::string(255, 'n'), "...", "J. Doe", "caf\xC3\xA9", "Bob2"};
    for (const std::string& name : accepted) {
        EXPECT_TRUE(m_Database.AddAccount(User(name))) << name;
    }
    // A component that is neither user nor group is refused, and so is a null pointer, which must
    // be tested before the name is read.
    EXPECT_FALSE(m_Database.AddAccount(std::make_unique<CFilterComponent>("plain", "")));
    EXPECT_FALSE(m_Database.AddAccount(nullptr));
}

// Loading applies the same name rules as AddAccount. Of the five entries "bob", the empty name and
// "a/b" are dropped with one diagnostic line for each; of the twins the one read first, "Bob"
// under "k1", stays.
TEST_F(DatabaseTest, LoadSkipsUnusableNamesAndCaseTwins) {
    for (const auto& [subkey, name] : std::vector<std::pair<std::string, std::string>>{
             {"k1", "Bob"}, {"k2", "bob"}, {"k3", ""}, {"k4", "a/b"}, {"k5", "Ann"}}) {
        ConfigSetString(Key(subkey).c_str(), "Type", "User");
        ConfigSetString(Key(subkey).c_str(), "Name", name.c_str());
        ConfigSetString(Key(subkey).c_str(), "Password", "secret-text");
    }
    m_Database.LoadFromRegistry(kUserDatabaseKey);
    EXPECT_EQ(AccountNames(m_Database), (Names{"Ann", "Bob"}));
    EXPECT_EQ(m_Diagnostics.size(), 3u);
    // The dropped entries carry a password too, so the lines that report them must not quote it.
    for (const std::string& line : m_Diagnostics) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// Groups hold their members by name. Removing an account must therefore also take its name out of
// the groups, in memory and in the registry, or a new account of that name would inherit the old
// memberships.
TEST_F(DatabaseTest, RemoveAccountLeavesNoMembershipForANewAccountOfTheSameName) {
    m_Database.CreateBuiltInAccounts();
    // Removal compares names exactly, so another case finds nothing, even though AddAccount would
    // call the same name a collision.
    EXPECT_FALSE(m_Database.RemoveAccount("guest"));
    EXPECT_FALSE(m_Database.RemoveAccount("nobody"));

    ASSERT_TRUE(m_Database.RemoveAccount("Guest"));
    EXPECT_EQ(m_Database.Find("Guest"), nullptr);
    EXPECT_EQ(Subkeys(kUserDatabaseKey), (Names{"Administrator", "Administrators", "Users"}));
    CGroup* users = m_Database.FindAs<CGroup>("Users");
    EXPECT_EQ(MembersOf(*users), (Members{{"Administrator", 0}}));
    EXPECT_EQ(DwordValues(Key("Users") + "\\Members"),
              (std::vector<std::pair<std::string, DWORD>>{{"Administrator", 0}}));

    ASSERT_TRUE(m_Database.AddAccount(User("Guest")));
    EXPECT_FALSE(users->IsMember("Guest"));
    // A fresh load shows that the membership is gone from the registry as well and does not come
    // back with the next start.
    CGroupMemberDatabase restarted;
    restarted.LoadFromRegistry(kUserDatabaseKey);
    EXPECT_FALSE(restarted.FindAs<CGroup>("Users")->IsMember("Guest"));
}

// Loading makes the map hold what the archive holds: "dropped" is not in the bytes and goes, while
// "Guest" is in both and keeps its object, so pointers to it stay valid.
TEST_F(DatabaseTest, ArchiveRoundTripMergesByNameAndBindsLoadedGroups) {
    m_Database.CreateBuiltInAccounts();
    m_Database.FindAs<CUser>("Guest")->m_Password = "guest pw";
    const std::vector<BYTE> bytes = Stored(m_Database);

    CGroupMemberDatabase other;
    other.AddAccount(User("Guest"));
    other.AddAccount(User("dropped"));
    CUser* guestBefore = other.FindAs<CUser>("Guest");
    ASSERT_TRUE(LoadFrom(other, bytes));
    EXPECT_EQ(AccountNames(other), (Names{"Administrator", "Administrators", "Guest", "Users"}));
    EXPECT_EQ(other.FindAs<CUser>("Guest"), guestBefore);  // read in place
    EXPECT_EQ(guestBefore->m_Password, "guest pw");
    EXPECT_TRUE(other.FindAs<CGroup>("Users")->IsMember("Guest"));
    // Storing the result again must give identical bytes, which shows that the merge left nothing
    // behind and changed no order.
    EXPECT_EQ(Stored(other), bytes);
}

TEST_F(DatabaseTest, ArchiveLoadDropsCaseTwinsUnusableNamesAndNonAccounts) {
    // A plain map accepts names and elements that AddAccount refuses, so it can produce archive
    // bytes that the database would not write itself.
    CLockableMap crafted;
    crafted.SetAt("Bob", std::make_unique<CUser>("Bob", "", "", ""));
    crafted.SetAt("bob", std::make_unique<CUser>("bob", "", "", ""));
    crafted.SetAt("a/b", std::make_unique<CUser>("a/b", "", "", ""));
    crafted.SetAt("slice", std::make_unique<CFilterComponent>("slice", ""));
    crafted.SetAt("team", std::make_unique<CGroup>("team", ""));
    ASSERT_TRUE(LoadFrom(m_Database, Stored(crafted)));
    EXPECT_EQ(AccountNames(m_Database), (Names{"Bob", "team"}));
    // Dropped are "bob", which comes after "Bob" in byte order, then "a/b" for its separator and
    // "slice" for its type.
    EXPECT_EQ(m_Diagnostics.size(), 3u);
}

// Accounts are looked up by key but carry their own name. If the two could differ, asking for
// "Guest" would give an account that calls itself "Administrator" and has a known password.
TEST_F(DatabaseTest, ArchiveLoadRefusesAnAccountKeyedByAnotherName) {
    m_Database.CreateBuiltInAccounts();
    CLockableMap crafted;
    crafted.SetAt("Guest", std::make_unique<CUser>("Administrator", "", "known", ""));
    crafted.SetAt("team", std::make_unique<CGroup>("Administrators", ""));
    crafted.SetAt("carol", std::make_unique<CUser>("carol", "", "", ""));
    // The load as a whole succeeds: a mismatched entry is dropped by itself, and the entry for
    // "carol" is still read. The built-in accounts are gone because the archive does not hold them
    // under their names.
    ASSERT_TRUE(LoadFrom(m_Database, Stored(crafted)));
    EXPECT_EQ(AccountNames(m_Database), (Names{"carol"}));
    EXPECT_EQ(m_Diagnostics.size(), 2u);
}

// One thread asks for membership while another adds, enrols and removes the same account, so that
// the walk meets a member whose account is just coming or going. A deadlock would show as a test
// that does not end.
TEST_F(DatabaseTest, MembershipTestsRunWhileAccountsComeAndGo) {
    m_Database.CreateBuiltInAccounts();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The lock spans the lookup and the use of the raw pointer, which is valid just as
            // long as the database keeps the group.
            std::lock_guard lock(m_Database);
            if (CGroup* users = m_Database.FindAs<CGroup>("Users")) {
                users->IsMember("temp");
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(m_Database.AddAccount(User("temp")));
        m_Database.FindAs<CGroup>("Users")->AddMember(*m_Database.FindAs<CUser>("temp"));
        ASSERT_TRUE(m_Database.RemoveAccount("temp"));
    }
    // The reader loops until it sees this flag, so it has to be set before the join.
    stop = true;
    reader.join();
    // After fifty rounds no "temp" may be left over from a removal that ran alongside a walk.
    EXPECT_EQ(MembersOf(*m_Database.FindAs<CGroup>("Users")), (Members{{"Administrator", 0}, {"Guest", 0}}));
}

}  // namespace
}  // namespace kelvane::test
