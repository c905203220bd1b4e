// CLockableMap: the merge on load, its failures and its archive form.

#include "foundation/lockable_map.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_objects.h"

namespace kelvane::test {
namespace {

// Map archive entry with a CTestItem element.
void AppendItem(std::vector<BYTE>& out, const std::string& key, DWORD value) {
    // The class name stands between key and fields because the map must know which class to create
    // before it can read the fields.
    AppendShortString(out, key);
    AppendShortString(out, "CTestItem");
    AppendDWORD(out, value);
}

// A separate thread is needed since the owner could enter its recursive lock again. Joining before
// the return makes the plain bool safe to read.
bool LockableFromAnotherThread(const CLockable& lockable) {
    bool locked = false;
    std::thread([&] {
        locked = lockable.try_lock();
        if (locked) {
            lockable.unlock();
        }
    }).join();
    return locked;
}

// The count takes four bytes even for an empty map. Entries are written in key order, so "j" comes
// first although "k" was added before it, which makes the bytes independent of the order of
// insertion.
TEST(LockableMap, StoredFormIsPlainCountThenKeyClassAndFields) {
    CLockableMap map;
    EXPECT_EQ(Stored(map), Bytes({0, 0, 0, 0}));

    map.SetAt("k", std::make_unique<CTestItem>(5));
    map.SetAt("j", std::make_unique<COtherItem>("t"));
    std::vector<BYTE> expected = Bytes({2, 0, 0, 0});
    AppendShortString(expected, "j");
    AppendShortString(expected, "COtherItem");
    AppendShortString(expected, "t");
    AppendItem(expected, "k", 5);
    EXPECT_EQ(Stored(map), expected);
}

// Loading makes the map's keys match the archive while keeping the objects it can: "a" is created,
// "b" is read into the existing object and "c", which the archive lacks, is deleted.
TEST(LockableMap, LoadMergesByKey) {
    CLockableMap map;
    map.SetAt("b", std::make_unique<CTestItem>(20));
    map.SetAt("c", std::make_unique<CTestItem>(30));
    // The address is remembered to show that the object itself survives, so pointers held
    // elsewhere to an element of unchanged class stay valid after a load.
    CObject* const oldB = map.Find("b");
    const int alive = CTestItem::s_Alive;

    std::vector<BYTE> archive = Bytes({2, 0, 0, 0});
    AppendItem(archive, "a", 1);
    AppendItem(archive, "b", 2);
    CArchive in(archive);
    map.Serialize(in);

    ASSERT_FALSE(in.HasFailed());
    ASSERT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(map.FindAs<CTestItem>("a")->m_Value, 1u);
    EXPECT_EQ(map.Find("b"), oldB);  // read in place
    EXPECT_EQ(map.FindAs<CTestItem>("b")->m_Value, 2u);
    // One load means the fields were read directly into the old object, and only once.
    EXPECT_EQ(map.FindAs<CTestItem>("b")->m_Loads, 1);
    EXPECT_EQ(map.Find("c"), nullptr);
    EXPECT_EQ(CTestItem::s_Alive, alive);  // a created, c deleted
}

// Reading in place is right only if the stored class matches the element's. Here "b" changes
// class, so the old object is deleted and a new one is created from the archive.
TEST(LockableMap, ElementOfAnotherClassIsReplacedNotMisread) {
    CLockableMap map;
    map.SetAt("b", std::make_unique<CTestItem>(20));
    const int alive = CTestItem::s_Alive;

    std::vector<BYTE> archive = Bytes({2, 0, 0, 0});
    AppendShortString(archive, "b");
    AppendShortString(archive, "COtherItem");
    AppendShortString(archive, "text");
    // A second entry follows to show that the reader is still at the right position after the
    // replacement.
    AppendItem(archive, "c", 3);
    CArchive in(archive);
    map.Serialize(in);

    ASSERT_FALSE(in.HasFailed());
    ASSERT_NE(map.FindAs<COtherItem>("b"), nullptr);
    EXPECT_EQ(map.FindAs<COtherItem>("b")->m_Text, "text");
    EXPECT_EQ(map.FindAs<CTestItem>("c")->m_Value, 3u);
    EXPECT_EQ(CTestItem::s_Alive, alive);  // the old b deleted, c created
}

// Without knowing the class, the map cannot tell how long the fields of "b" are, so it cannot skip
// to "c" and the load ends. The entry "a" read before stays, and "x" stays too, because keys
// absent from the archive are removed only after a complete load.
TEST(LockableMap, UnknownClassEndsTheLoadAndLeavesTheMapUnlocked) {
    CLockableMap map;
    map.SetAt("x", std::make_unique<CTestItem>(9));

    std::vector<BYTE> archive = Bytes({3, 0, 0, 0});
    AppendItem(archive, "a", 1);
    AppendShortString(archive, "b");
    AppendShortString(archive, "CNoSuchClass");
    AppendDWORD(archive, 2);
    AppendItem(archive, "c", 3);
    CArchive in(archive);
    map.Serialize(in);  // returns normally

    ASSERT_TRUE(in.HasFailed());
    EXPECT_EQ(in.GetFailure()->GetCause(), CArchiveException::Cause::BadClass);
    EXPECT_EQ(map.FindAs<CTestItem>("a")->m_Value, 1u);
    EXPECT_EQ(map.FindAs<CTestItem>("x")->m_Value, 9u);  // nothing removed
    EXPECT_EQ(map.Find("b"), nullptr);
    EXPECT_EQ(map.Find("c"), nullptr);
    EXPECT_TRUE(LockableFromAnotherThread(map));
}

// A class named in the archive must derive from the element base of the map and must be possible
// to create. Both refusals leave the map empty.
TEST(LockableMap, ClassesOutsideTheElementBaseAreRefused) {
    CNarrowMap map;
    std::vector<BYTE> archive = Bytes({1, 0, 0, 0});
    AppendShortString(archive, "k");
    AppendShortString(archive, "COtherItem");
    AppendShortString(archive, "t");
    CArchive in(archive);
    map.Serialize(in);
    EXPECT_TRUE(in.HasFailed());
    EXPECT_TRUE(map.IsEmpty());

    // The entry ends after the class name, because the load fails before any fields would be read.
    std::vector<BYTE> abstract = Bytes({1, 0, 0, 0});
    AppendShortString(abstract, "k");
    AppendShortString(abstract, "CAbstractItem");
    CLockableMap open;
    CArchive abstractIn(abstract);
    open.Serialize(abstractIn);
    EXPECT_TRUE(abstractIn.HasFailed());
    EXPECT_TRUE(open.IsEmpty());
}

// The archive is cut at each possible length, inside the count, a key, a class name or the fields.
// "keep" is not in the archive and a full load would delete it, so finding it shows that removal
// had not begun.
TEST(LockableMap, EveryTruncationFailsCleanlyWithoutRemoving) {
    std::vector<BYTE> archive = Bytes({2, 0, 0, 0});
    AppendItem(archive, "alpha", 1);
    AppendShortString(archive, "beta");
    AppendShortString(archive, "COtherItem");
    AppendShortString(archive, "some text");
    // The full length is left out, since that load would succeed.
    for (std::size_t length = 0; length < archive.size(); ++length) {
        SCOPED_TRACE(length);
        CLockableMap map;
        map.SetAt("keep", std::make_unique<CTestItem>(7));
        CArchive in(
            std::vector<BYTE>(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length)));
        map.Serialize(in);
        EXPECT_TRUE(in.HasFailed());
        EXPECT_NE(map.Find("keep"), nullptr);
        EXPECT_TRUE(LockableFromAnotherThread(map));
    }
}

// The count claims over four billion entries with two bytes behind it. The load fails as an end of
// file, and the element already in the map is untouched.
TEST(LockableMap, HostileCountIsRefusedAtOnce) {
    CLockableMap map;
    map.SetAt("keep", std::make_unique<CTestItem>(7));
    CArchive in(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    map.Serialize(in);
    ASSERT_TRUE(in.HasFailed());
    EXPECT_EQ(in.GetFailure()->GetCause(), CArchiveException::Cause::EndOfFile);
    EXPECT_EQ(map.GetCount(), 1u);
}

TEST(LockableMap, FindSetAtAndRemoveKey) {
    CLockableMap map;
    EXPECT_EQ(map.Find("missing"), nullptr);
    map.SetAt("Key", std::make_unique<CTestItem>(1));
    EXPECT_EQ(map.Find("key"), nullptr);  // letter case counts
    // FindAs gives null for an element of another class, just as for a missing key, so null alone
    // does not mean that the key is free.
    EXPECT_EQ(map.FindAs<COtherItem>("Key"), nullptr);
    // Counted while the first item is alive: the second adds one and deleting the first takes one
    // away, so the number is unchanged.
    const int alive = CTestItem::s_Alive;
    map.SetAt("Key", std::make_unique<CTestItem>(2));
    EXPECT_EQ(CTestItem::s_Alive, alive);  // the replaced element was deleted
    // The element leaves the map but is not deleted; the caller now owns it. Removing the same key
    // again gives null.
    std::unique_ptr<CObject> detached = map.RemoveKey("Key");
    ASSERT_NE(detached, nullptr);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.RemoveKey("Key"), nullptr);
}

}  // namespace
}  // namespace kelvane::test
