// CGroup: members and their marks, the registry and archive forms, the guarded membership walk.

#include "policy/group.h"

#include <gtest/gtest.h>

#include "policy/group_member_database.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

using Members = CGroup::Members;

// Keeps the accounts in one database, since a group stores names and marks and looks up the
// accounts behind them when it is asked for membership.
class GroupTest : public AccountTest {
  protected:
    // Returns a reference to the object owned by the database; it ends with the account's removal.
    CUser& AddUser(const std::string& name) {
        EXPECT_TRUE(m_Database.AddAccount(std::make_unique<CUser>(name, "", "", "")));
        return *m_Database.FindAs<CUser>(name);
    }
    CGroup& AddGroup(const std::string& name) {
        EXPECT_TRUE(m_Database.AddAccount(std::make_unique<CGroup>(name, "")));
        return *m_Database.FindAs<CGroup>(name);
    }
    // Takes a copy under the group's lock, which is needed because a membership test can itself
    // drop entries from the list.
    static Members MembersOf(const CGroup& group) {
        std::lock_guard lock(group);
        return group.GetMembers();
    }
    // Writes a group's registry form by hand, with any members, as an older or edited registry may.
    static void WriteGroupKey(const std::string& name, const Members& members) {
        const std::string key = std::string(kUserDatabaseKey) + "\\" + name;
        ConfigSetString(key.c_str(), "Name", name.c_str());
        ConfigSetString(key.c_str(), "Type", "Group");
        // With no members the loop writes nothing, so the group gets no "Members" subkey at all.
        for (const auto& [member, mark] : members) {
            ConfigSetDWORD((key + "\\Members").c_str(), member.c_str(), mark);
        }
    }

    CGroupMemberDatabase m_Database;
};

// "Everyone" holds "Staff" and "Staff" holds "bob", so "bob" is found one level down although the
// outer list names just the inner group.
TEST_F(GroupTest, NestedMembershipFollowsGroupsAndComparesNamesExactly) {
    CUser& bob = AddUser("bob");
    CGroup& staff = AddGroup("Staff");
    CGroup& everyone = AddGroup("Everyone");
    ASSERT_TRUE(staff.AddMember(bob));
    ASSERT_TRUE(everyone.AddMember(staff));
    EXPECT_EQ(MembersOf(everyone), (Members{{"Staff", 1}}));
    EXPECT_EQ(MembersOf(staff), (Members{{"bob", 0}}));

    EXPECT_TRUE(everyone.IsMember("bob"));
    EXPECT_TRUE(everyone.IsMember("Staff"));
    // A group counts as a member of itself, without an entry in its own list.
    EXPECT_TRUE(everyone.IsMember("Everyone"));
    EXPECT_FALSE(everyone.IsMember("Bob"));
    EXPECT_FALSE(everyone.IsMember("staff"));
    // Membership runs downwards: being held by "Everyone" does not make that group a member of
    // "Staff".
    EXPECT_FALSE(staff.IsMember("Everyone"));
}

// The exact comparison matters for the built-in group as well: "administrator" would collide with
// the existing account when added, yet gives no membership here.
TEST_F(GroupTest, BuiltInAdministratorInLowerCaseIsNoMember) {
    m_Database.CreateBuiltInAccounts();
    CGroup* administrators = m_Database.FindAs<CGroup>("Administrators");
    ASSERT_NE(administrators, nullptr);
    EXPECT_TRUE(administrators->IsMember("Administrator"));
    EXPECT_FALSE(administrators->IsMember("administrator"));
}

// Builds the chain A, B, C and then tries to close it from each level. The check has to follow
// nested groups, since C is held by A through B alone.
TEST_F(GroupTest, AddMemberRefusesAGroupThatAlreadyHoldsThisOne) {
    CGroup& a = AddGroup("A");
    CGroup& b = AddGroup("B");
    CGroup& c = AddGroup("C");
    ASSERT_TRUE(a.AddMember(b));
    ASSERT_TRUE(b.AddMember(c));

    EXPECT_FALSE(c.AddMember(a));  // a holds c through b
    EXPECT_FALSE(b.AddMember(a));  // a holds b directly
    EXPECT_FALSE(a.AddMember(a));  // itself
    // A refused call must leave the list as it was, so C stays empty and the others keep their one
    // member.
    EXPECT_TRUE(MembersOf(c).empty());
    EXPECT_EQ(MembersOf(b), (Members{{"C", 1}}));
    EXPECT_EQ(MembersOf(a), (Members{{"B", 1}}));
    EXPECT_TRUE(a.AddMember(c));  // holding c twice over is no cycle
}

// The list is keyed by name alone, so a user and a group both named "X" share one entry and the
// later call sets its mark, here from 1 to 0. Neither is in the database: adding records a name
// and a mark without looking for an account.
TEST_F(GroupTest, AddMemberReplacesTheMarkOfAMemberOfTheSameName) {
    CGroup& group = AddGroup("G");
    CUser sameNameUser("X", "", "", "");
    CGroup sameNameGroup("X", "");
    ASSERT_TRUE(group.AddMember(sameNameGroup));
    ASSERT_TRUE(group.AddMember(sameNameUser));
    EXPECT_EQ(MembersOf(group), (Members{{"X", 0}}));
    // Removal goes by the exact name too, and a name that is not in the list is passed over
    // quietly.
    group.RemoveMember("x");
    EXPECT_EQ(MembersOf(group).size(), 1u);
    group.RemoveMember("X");
    EXPECT_TRUE(MembersOf(group).empty());
}

// A member counts while an account of its name exists and its kind agrees with the mark. Here
// "posing" is a user marked as a group, "Team" a group marked as a user, and "ghost" and "Team2"
// have no account.
TEST_F(GroupTest, MembershipTestDropsMembersWhoseAccountIsGoneOrOfAnotherKind) {
    AddUser("alice");
    AddUser("posing");
    AddGroup("Team");
    WriteGroupKey("G", {{"alice", 0}, {"posing", 1}, {"Team", 0}, {"ghost", 0}, {"Team2", 1}});
    m_Database.LoadFromRegistry(kUserDatabaseKey);
    CGroup* group = m_Database.FindAs<CGroup>("G");
    ASSERT_NE(group, nullptr);

    // A name that is not found makes the walk visit the whole list, so this one call drops the
    // four stale members. A successful search could stop earlier and leave some in place.
    EXPECT_FALSE(group->IsMember("nobody"));
    EXPECT_EQ(MembersOf(*group), (Members{{"alice", 0}}));
    EXPECT_TRUE(group->IsMember("alice"));
}

// AddMember would refuse the last link, so the loop A, B, C, A is written to the registry by hand;
// loading accepts it, and the walk has to cope.
TEST_F(GroupTest, CycleLoadedFromTheRegistryEndsTheWalk) {
    AddUser("carol");
    WriteGroupKey("A", {{"B", 1}});
    WriteGroupKey("B", {{"C", 1}});
    WriteGroupKey("C", {{"A", 1}, {"carol", 0}});
    m_Database.LoadFromRegistry(kUserDatabaseKey);
    CGroup* a = m_Database.FindAs<CGroup>("A");
    ASSERT_NE(a, nullptr);

    // No group holds "dave", so the walk goes round the full loop and comes back to A, where it
    // must see that it was there before and stop.
    EXPECT_FALSE(a->IsMember("dave"));
    // Found two groups further on, through B and C; the guard against loops must not cut off a
    // first visit.
    EXPECT_TRUE(a->IsMember("carol"));
    EXPECT_TRUE(a->IsMember("C"));
    EXPECT_TRUE(m_Database.FindAs<CGroup>("B")->IsMember("A"));
    EXPECT_EQ(MembersOf(*a), (Members{{"B", 1}}));  // nothing stale, nothing dropped
}

// Reading an archive fills the list without the test that AddMember makes. That allows two loops
// at once: A lists itself, and A and B list each other.
TEST_F(GroupTest, CycleLoadedFromAnArchiveEndsTheWalk) {
    CGroup a("A", "");
    ByteBuilder bytes;
    bytes.Text("A").Text("").Word(2).Text("A").Dword(1).Text("B").Dword(1);
    ASSERT_TRUE(LoadFrom(a, bytes.Bytes()));
    AddGroup("B");
    // The database receives a copy of the group, which brings the loaded members with it.
    ASSERT_TRUE(m_Database.AddAccount(std::make_unique<CGroup>(a)));
    CGroup* b = m_Database.FindAs<CGroup>("B");
    ByteBuilder backToA;
    backToA.Text("B").Text("").Word(1).Text("A").Dword(1);
    ASSERT_TRUE(LoadFrom(*b, backToA.Bytes()));

    EXPECT_FALSE(m_Database.FindAs<CGroup>("A")->IsMember("nobody"));
    EXPECT_FALSE(b->IsMember("nobody"));
    EXPECT_TRUE(b->IsMember("A"));
}

// The form is name, description, a 16-bit count, then a name and a 32-bit mark for each member.
// The team is added first but stored second, because members are kept in name order.
TEST_F(GroupTest, ArchiveBytesAreBaseThenCountedNamesWithMarks) {
    CGroup group("Staff", "day shift");
    CUser alice("alice", "", "", "");
    CGroup team("team", "");
    group.AddMember(team);
    group.AddMember(alice);
    ByteBuilder expected;
    expected.Text("Staff").Text("day shift").Word(2).Text("alice").Dword(0).Text("team").Dword(1);
    EXPECT_EQ(Stored(group), expected.Bytes());

    // Loading from an archive replaces everything: the old name, description and member all give
    // way to the stored ones.
    CGroup loaded("old", "");
    CUser old("left over", "", "", "");
    loaded.AddMember(old);
    ASSERT_TRUE(LoadFrom(loaded, expected.Bytes()));
    EXPECT_EQ(loaded.GetName(), "Staff");
    EXPECT_EQ(loaded.GetDescription(), "day shift");
    EXPECT_EQ(MembersOf(loaded), (Members{{"alice", 0}, {"team", 1}}));
}

// In an archive the administrators' group may come without its built-in member or with a wrong
// mark. The load repairs both: mark 1 becomes 0, and an empty list gains "Administrator".
TEST_F(GroupTest, AdministratorsFromAnArchiveAlwaysHoldsAdministrator) {
    ByteBuilder bytes;
    bytes.Text("Administrators").Text("").Word(1).Text("Administrator").Dword(1);
    CGroup fromArchive;
    ASSERT_TRUE(LoadFrom(fromArchive, bytes.Bytes()));
    EXPECT_EQ(MembersOf(fromArchive), (Members{{"Administrator", 0}}));

    ByteBuilder empty;
    empty.Text("Administrators").Text("").Word(0);
    ASSERT_TRUE(LoadFrom(fromArchive, empty.Bytes()));
    EXPECT_EQ(MembersOf(fromArchive), (Members{{"Administrator", 0}}));

    // The registry load makes no such repair and leaves the group empty.
    WriteGroupKey("Administrators", {});
    CGroup fromRegistry;
    fromRegistry.LoadFromRegistry("UserDatabase\\Administrators");
    EXPECT_TRUE(MembersOf(fromRegistry).empty());
}

// The count promises far more members than the bytes hold; not one whole entry follows it. Reading
// must stop at the end of the data and report failure instead of running through the count.
TEST_F(GroupTest, ArchiveWithACountBeyondItsBytesFailsWithoutLooping) {
    ByteBuilder bytes;
    bytes.Text("G").Text("").Word(0xFFFF).Dword(0x7FFFFFFF);
    CGroup group;
    EXPECT_FALSE(LoadFrom(group, bytes.Bytes()));
}

// The two directions differ: saving rewrites the stored list, so the removed "bob" disappears,
// while loading adds the stored members to those in memory, so "kept" survives and "alice",
// present on both sides, stays a single entry.
TEST_F(GroupTest, RegistryFormRewritesMembersAndLoadingMergesIntoThem) {
    CGroup group("Staff", "day shift");
    CUser alice("alice", "", "", "");
    CUser bob("bob", "", "", "");
    CGroup team("team", "");
    group.AddMember(alice);
    group.AddMember(bob);
    group.AddMember(team);
    group.SaveToRegistry("UserDatabase\\Staff");
    EXPECT_EQ(ConfigGetString("UserDatabase\\Staff", "Type", ""), "Group");
    group.RemoveMember("bob");
    group.SaveToRegistry("UserDatabase\\Staff");
    EXPECT_EQ(DwordValues("UserDatabase\\Staff\\Members"),
              (std::vector<std::pair<std::string, DWORD>>{{"alice", 0}, {"team", 1}}));

    CGroup loaded;
    CUser kept("kept", "", "", "");
    loaded.AddMember(kept);
    loaded.AddMember(alice);
    loaded.LoadFromRegistry("UserDatabase\\Staff");
    EXPECT_EQ(loaded.GetName(), "Staff");
    EXPECT_EQ(MembersOf(loaded), (Members{{"alice", 0}, {"kept", 0}, {"team", 1}}));

    // A key without a "Members" subkey leaves the members in memory as they are.
    CGroup noMembersKey;
    noMembersKey.AddMember(kept);
    ConfigSetString("UserDatabase\\Bare", "Name", "Bare");
    noMembersKey.LoadFromRegistry("UserDatabase\\Bare");
    EXPECT_EQ(MembersOf(noMembersKey), (Members{{"kept", 0}}));
}

}  // namespace
}  // namespace kelvane::test
