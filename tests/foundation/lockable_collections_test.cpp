// The lock shared by all lockables, and the list, string map and array.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "foundation/lockable_array.h"
#include "foundation/lockable_list.h"
#include "foundation/lockable_map.h"
#include "foundation/lockable_object.h"
#include "foundation/lockable_string_map.h"
#include "tests/support/test_objects.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// The lock is recursive, so a try on the thread that holds it would succeed and prove nothing. The
// helper thread also releases what it took, and get() waits for it, which keeps the captured
// reference valid.
bool LockableFromAnotherThread(const CLockable& lockable) {
    return std::async(std::launch::async,
                      [&] {
                          const bool locked = lockable.try_lock();
                          if (locked) {
                              lockable.unlock();
                          }
                          return locked;
                      })
        .get();
}

// Two locks followed by one unlock still leave the list held once, so other threads stay out until
// the second unlock.
TEST(Lockable, RecursiveLockIsFreeOnlyAfterAsManyUnlocks) {
    CLockableList list;
    list.Lock(30000);
    list.Lock(30000);
    list.Unlock();
    EXPECT_FALSE(LockableFromAnotherThread(list));
    list.Unlock();
    EXPECT_TRUE(LockableFromAnotherThread(list));
}

// The argument of Lock is no time limit after which it gives up. The flag is set before the
// unlock, so a waiter that came through early would read false.
TEST(Lockable, LockWaitsPastItsArgument) {
    CLockableObject object;
    object.Lock();
    std::atomic<bool> released{false};
    std::atomic<bool> releasedWhenAcquired{false};
    std::thread waiter([&] {
        object.Lock(1);  // a 1 ms wait that must not give up
        releasedWhenAcquired = released.load();
        object.Unlock();
    });
    // Gives the waiter far more than its 1 ms, so a lock that did time out would do so before the
    // flag is set.
    std::this_thread::sleep_for(100ms);
    released = true;
    object.Unlock();
    waiter.join();
    EXPECT_TRUE(releasedWhenAcquired);
}

TEST(Lockable, SerializeHoldsTheLockOfEveryCollection) {
    // While another thread holds the lock, Serialize must not run.
    std::vector<std::pair<const char*, std::unique_ptr<CObject>>> collections;
    // The collections are held as CObject because Serialize is called through that base; the lock
    // is reached by a cast to CLockable.
    collections.emplace_back("list", std::make_unique<CLockableList>());
    collections.emplace_back("map", std::make_unique<CLockableMap>());
    collections.emplace_back("string map", std::make_unique<CLockableStringMap>());
    collections.emplace_back("array", std::make_unique<CLockableArray>());
    for (auto& [name, collection] : collections) {
        SCOPED_TRACE(name);
        auto& lockable = dynamic_cast<CLockable&>(*collection);
        lockable.lock();
        std::atomic<bool> done{false};
        // Storing has to run on a second thread: on the thread that owns the recursive lock,
        // Serialize would pass straight through.
        std::thread storer([&] {
            CArchive out;
            collection->Serialize(out);
            done = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(done);
        lockable.unlock();
        // The thread uses the flag and the collection by reference, so it must end before this
        // round of the loop does.
        storer.join();
        EXPECT_TRUE(done);
    }
}

// A load that breaks off must not leave the lock held, or other threads would wait for ever.
TEST(Lockable, FailedLoadOfEveryCollectionReleasesItsLock) {
    // The string map takes a count of 3 from the first two bytes, and the map, whose count has
    // four bytes, takes 0xFFFF0003. Neither can be filled from what follows.
    const std::vector<BYTE> truncated = Bytes({0x03, 0x00, 0xFF, 0xFF, 0x01});
    std::vector<std::pair<const char*, std::unique_ptr<CObject>>> collections;
    collections.emplace_back("list", std::make_unique<CLockableList>());
    collections.emplace_back("map", std::make_unique<CLockableMap>());
    collections.emplace_back("string map", std::make_unique<CLockableStringMap>());
    collections.emplace_back("array", std::make_unique<CLockableArray>());
    for (auto& [name, collection] : collections) {
        SCOPED_TRACE(name);
        CArchive in(truncated);
        // The failure is recorded in the archive and Serialize returns normally, so callers have
        // to ask HasFailed.
        collection->Serialize(in);
        EXPECT_TRUE(in.HasFailed());
        EXPECT_TRUE(LockableFromAnotherThread(dynamic_cast<CLockable&>(*collection)));
    }
}

TEST(LockableList, LoadDeletesTheOldElementsFirst) {
    CLockableList source;
    source.AddTail(std::make_unique<CTestItem>(1));
    source.AddTail(std::make_unique<COtherItem>("two"));
    std::vector<BYTE> archive = Stored(source);

    CLockableList list;
    for (DWORD i = 10; i < 13; ++i) {
        list.AddTail(std::make_unique<CTestItem>(i));
    }
    // The source list still owns an item, so only the change is compared: three old items go and
    // one is created. The second loaded element is a COtherItem and is not part of this count.
    const int alive = CTestItem::s_Alive;
    CArchive in(archive);
    list.Serialize(in);
    ASSERT_FALSE(in.HasFailed());
    EXPECT_EQ(CTestItem::s_Alive, alive - 3 + 1);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(dynamic_cast<CTestItem&>(*list.GetElements().front()).m_Value, 1u);
    EXPECT_EQ(dynamic_cast<COtherItem&>(*list.GetElements().back()).m_Text, "two");
}

// The archive is written by hand because AddTail ignores null, so a list could not produce one
// with a null entry. The count of 3 includes the null, yet only two elements arrive.
TEST(LockableList, NullObjectsAreSkippedAndElementBaseIsEnforced) {
    CArchive out;
    CTestItem item(4);
    out.WriteCount(3);
    out.WriteObject(nullptr);
    out.WriteObject(&item);
    COtherItem other("x");
    out.WriteObject(&other);

    CLockableList open;
    CArchive in(out.GetBuffer());
    open.Serialize(in);
    EXPECT_FALSE(in.HasFailed());
    EXPECT_EQ(open.GetCount(), 2u);

    // This list accepts CTestItem but refuses COtherItem, and the refusal ends the load with
    // BadClass.
    CNarrowList narrow;
    CArchive narrowIn(out.GetBuffer());
    narrow.Serialize(narrowIn);
    ASSERT_TRUE(narrowIn.HasFailed());
    EXPECT_EQ(narrowIn.GetFailure()->GetCause(), CArchiveException::Cause::BadClass);
    EXPECT_EQ(narrow.GetCount(), 1u);  // the item read before the refused one stays
}

// Remove hands ownership back to the caller. The returned pointer keeps the item alive, so the
// later searches for it compare a valid address.
TEST(LockableList, RemoveDetachesAndContainsFindsByIdentity) {
    CLockableList list;
    auto owned = std::make_unique<CTestItem>(1);
    CTestItem* item = owned.get();
    list.AddTail(std::move(owned));
    list.AddHead(std::make_unique<CTestItem>(0));
    // Adding null changes nothing, so the count below is 2 and not 3.
    list.AddTail(nullptr);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_TRUE(list.Contains(item));
    std::unique_ptr<CObject> back = list.Remove(item);
    EXPECT_EQ(back.get(), item);
    EXPECT_FALSE(list.Contains(item));
    EXPECT_EQ(list.Remove(item), nullptr);
}

// The form is a 2-byte count, then each key and value behind its length byte. Keys come out
// sorted, so "a" precedes "k" although it was added later, and an empty value is a single zero
// byte.
TEST(LockableStringMap, FormAndLoadEmptiesFirst) {
    CLockableStringMap map;
    map.SetAt("k", "v");
    map.SetAt("a", "");
    EXPECT_EQ(Stored(map), Bytes({0x02, 0x00, 0x01, 'a', 0x00, 0x01, 'k', 0x01, 'v'}));

    CLockableStringMap loaded;
    loaded.SetAt("old", "gone");
    // The archive names "x" twice. The later value wins, which leaves one entry although the count
    // says two.
    CArchive in(Bytes({0x02, 0x00, 0x01, 'x', 0x01, '1', 0x01, 'x', 0x01, '2'}));
    loaded.Serialize(in);
    ASSERT_FALSE(in.HasFailed());
    std::string value;
    EXPECT_FALSE(loaded.Lookup("old", value));
    ASSERT_TRUE(loaded.Lookup("x", value));
    EXPECT_EQ(value, "2");
    EXPECT_EQ(loaded.GetCount(), 1u);
    EXPECT_TRUE(loaded.RemoveKey("x"));
    EXPECT_FALSE(loaded.RemoveKey("x"));
}

// Unlike the list, the array keeps null elements, because dropping one would shift the index of
// those behind it.
TEST(LockableArray, NullSlotsSurviveAndLoadReplacesTheOldElements) {
    CLockableArray array;
    array.Add(std::make_unique<CTestItem>(1));
    array.Add(nullptr);
    array.Add(std::make_unique<COtherItem>("c"));
    const std::vector<BYTE> archive = Stored(array);

    CLockableArray loaded;
    loaded.Add(std::make_unique<CTestItem>(99));
    const int alive = CTestItem::s_Alive;
    CArchive in(archive);
    loaded.Serialize(in);
    ASSERT_FALSE(in.HasFailed());
    EXPECT_EQ(CTestItem::s_Alive, alive);  // 99 deleted, 1 created
    ASSERT_EQ(loaded.GetSize(), 3u);
    EXPECT_EQ(dynamic_cast<CTestItem*>(loaded.GetAt(0))->m_Value, 1u);
    EXPECT_EQ(loaded.GetAt(1), nullptr);
    EXPECT_EQ(dynamic_cast<COtherItem*>(loaded.GetAt(2))->m_Text, "c");
    // The index equal to the size is already out of range and throws instead of returning null.
    EXPECT_THROW(loaded.GetAt(3), std::out_of_range);
    // Removing closes the gap: the size falls to 2 rather than leaving an empty slot at index 0.
    EXPECT_NE(loaded.RemoveAt(0), nullptr);
    EXPECT_EQ(loaded.GetSize(), 2u);
}

}  // namespace
}  // namespace kelvane::test
