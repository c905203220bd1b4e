// Run-time classes: lookup and creation by exact name, with the base-class check.

#include <gtest/gtest.h>

#include "foundation/kv_data_object.h"
#include "foundation/lockable_array.h"
#include "foundation/lockable_list.h"
#include "foundation/lockable_map.h"
#include "foundation/lockable_object.h"
#include "foundation/lockable_string_map.h"
#include "tests/support/test_objects.h"

namespace kelvane::test {
namespace {

// Each record goes through three checks: lookup by its own name, the schema number, and creation
// of an object that reports the same record.
TEST(RuntimeClass, FrameworkClassesAreCreatableByNameWithSchemaOne) {
    const CRuntimeClass* records[] = {
        &CLockableObject::RuntimeClass(),    &CLockableList::RuntimeClass(),  &CLockableMap::RuntimeClass(),
        &CLockableStringMap::RuntimeClass(), &CLockableArray::RuntimeClass(), &CKVDataObject::RuntimeClass(),
    };
    for (const CRuntimeClass* record : records) {
        SCOPED_TRACE(record->Name());
        // Pointers are compared, so the lookup has to return the class's own record and not an
        // equal copy.
        EXPECT_EQ(FindRuntimeClassByName(record->Name()), record);
        EXPECT_EQ(record->Schema(), 1);
        std::unique_ptr<CObject> created = CreateObjectByName(record->Name(), CObject::RuntimeClass());
        // This must be an assertion: the next check dereferences the created object.
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(&created->GetRuntimeClass(), record);
    }
}

TEST(RuntimeClass, CreationChecksNameAndBase) {
    EXPECT_EQ(FindRuntimeClassByName("clockablemap"), nullptr);
    EXPECT_EQ(CreateObjectByName("CNoSuchClass", CObject::RuntimeClass()), nullptr);
    // CTestItem can be created, as the lines below show, but it does not descend from
    // CLockableList, so the base check turns it down.
    EXPECT_EQ(CreateObjectByName("CTestItem", CLockableList::RuntimeClass()), nullptr);
    // This class yields no object although it is registered; the lookup on the next line rules out
    // an unknown name as the reason for the null.
    EXPECT_EQ(CreateObjectByName("CAbstractItem", CObject::RuntimeClass()), nullptr);
    EXPECT_NE(FindRuntimeClassByName("CAbstractItem"), nullptr);

    std::unique_ptr<CLockableObject> item = CreateObjectByName<CLockableObject>("CTestItem");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsKindOf(CLockableObject::RuntimeClass()));
    EXPECT_TRUE(item->IsKindOf(CObject::RuntimeClass()));
    EXPECT_FALSE(item->IsKindOf(CLockableList::RuntimeClass()));
    // The base check runs one way: a CTestItem is a kind of CLockableObject, but a plain
    // CLockableObject is no CTestItem.
    EXPECT_EQ(CreateObjectByName<CTestItem>("CLockableObject"), nullptr);
}

}  // namespace
}  // namespace kelvane::test
