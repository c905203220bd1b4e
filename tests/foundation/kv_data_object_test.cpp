// CKVDataObject: comparisons within one type, archive and registry forms.

#include "foundation/kv_data_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry_store.h"
#include "tests/support/test_objects.h"
#include "tests/support/typed_values.h"

namespace kelvane::test {
namespace {

// A default-constructed object has to equal an explicit integer 0 and also hold zero or empty text
// in the fields its type does not use.
TEST(KVDataObject, StartsAsIntegerZero) {
    const CKVDataObject value;
    EXPECT_EQ(value.DataType, CKVDataObject::kInteger);
    EXPECT_EQ(value.dwData, 0u);
    EXPECT_EQ(value.nData, 0);
    EXPECT_EQ(value.dData, 0.0);
    EXPECT_EQ(value.strData, "");
    EXPECT_TRUE(value.Equals(Int(0)));
}

// The three comparisons are called separately for each row because none can be derived from the
// others. "Abc" and "aBC" are both equal and less, since equality folds case while 'A' sorts
// before 'a'; two NaN values are neither equal, less nor greater.
TEST(KVDataObject, ComparisonsWithinOneType) {
    struct Case {
        const char* what;
        CKVDataObject a, b;
        bool equal, less, greater;
    };
    // The type is overwritten directly to get a value outside the four known ones. Such an object
    // does not even equal itself, although its integer field still holds 5.
    CKVDataObject badType = Int(5);
    badType.DataType = 4;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"-1 < 0", Int(-1), Int(0), false, true, false},
        {"max unsigned > 0", Unsigned(0xFFFFFFFF), Unsigned(0), false, false, true},
        // Equality ignores letter case, ordering does not: upper-case letters sort first.
        {"Abc and aBC", Text("Abc"), Text("aBC"), true, true, false},
        {"abc and Abc", Text("abc"), Text("Abc"), true, false, true},
        {"longer text after its prefix", Text("abc"), Text("ab"), false, false, true},
        {"equal doubles", Double(2.5), Double(2.5), true, false, false},
        {"doubles numerically", Double(-3.0), Double(2.0), false, true, false},
        {"NaN is nothing", Double(nan), Double(nan), false, false, false},
        {"integer 5 and unsigned 5", Int(5), Unsigned(5), false, false, false},
        {"type above 3", badType, badType, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.Equals(c.b), c.equal);
        EXPECT_EQ(c.a.LessThan(c.b), c.less);
        EXPECT_EQ(c.a.GreaterThan(c.b), c.greater);
    }
    // EqualsNoCase looks at strData whatever the type says: this object stays an integer 3 and
    // still matches the text.
    CKVDataObject number = Int(3);
    number.strData = "MiXed";
    EXPECT_TRUE(number.EqualsNoCase("mixed"));
}

// Changing the type does not clear what the object held before, so text from an earlier use
// remains readable after SetInt. Code that reads strData must check DataType first.
TEST(KVDataObject, SettersKeepTheOtherFields) {
    CKVDataObject value = Text("kept");
    value.SetInt(-7);
    EXPECT_EQ(value.DataType, CKVDataObject::kInteger);
    EXPECT_EQ(value.strData, "kept");
}

TEST(KVDataObject, ArchiveCarriesAllFiveFields) {
    CKVDataObject value = Text("hi");
    value.dwData = 0x01020304;
    value.nData = -2;
    value.dData = 1.5;
    std::vector<BYTE> expected =
        Bytes({2, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 2, 'h', 'i'});
    ASSERT_EQ(Stored(value), expected);

    CKVDataObject loaded;
    CArchive in(expected);
    loaded.Serialize(in);
    ASSERT_FALSE(in.HasFailed());
    EXPECT_EQ(loaded.DataType, 2u);
    EXPECT_EQ(loaded.dwData, 0x01020304u);
    EXPECT_EQ(loaded.nData, -2);
    EXPECT_EQ(loaded.dData, 1.5);
    EXPECT_EQ(loaded.strData, "hi");

    // Cut inside dData: the fields before it keep their new values and Serialize returns.
    CKVDataObject partial = Double(9.0);
    // Fourteen bytes hold the three 4-byte numbers and only 2 of the 8 bytes of the double. A
    // half-read double must not be assigned, so dData keeps its 9.0.
    CArchive cut(std::vector<BYTE>(expected.begin(), expected.begin() + 14));
    partial.Serialize(cut);
    EXPECT_TRUE(cut.HasFailed());
    EXPECT_EQ(partial.DataType, 2u);
    EXPECT_EQ(partial.nData, -2);
    EXPECT_EQ(partial.dData, 9.0);
}

// Gives each test an empty registry file of its own, because the registry store is one instance
// for the whole process.
class KVDataObjectRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id separates test runs going on at the same time, and the test name
        // separates tests within one run.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("kelvane-kv-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Folder);
        // A failed assertion here skips the test body, so no test works on a store that did not
        // open.
        ASSERT_TRUE(RegistryStore::Instance().OpenFile((m_Folder / "registry.db").string()));
        ConfigSetRootNames("Varn Software", "Kelvane");
    }
    void TearDown() override {
        // The store is closed before its file is deleted along with the folder.
        RegistryStore::Instance().Close();
        std::filesystem::remove_all(m_Folder);
    }
    std::filesystem::path m_Folder;
};

// The object starts with other contents to show that a missing value overwrites a field with its
// default instead of leaving it alone. The double and the text are checked by themselves, as an
// integer comparison need not look at them.
TEST_F(KVDataObjectRegistry, MissingValuesLoadAsIntegerZero) {
    CKVDataObject value = Text("old");
    value.dData = 4.0;
    value.LoadFromRegistry("Values\\Empty");
    EXPECT_TRUE(value.Equals(Int(0)));
    EXPECT_EQ(value.dData, 0.0);
    EXPECT_EQ(value.strData, "");
}

// Fields that a double does not use are filled as well, so a save that wrote only the active field
// would fail here.
TEST_F(KVDataObjectRegistry, SaveAndLoadKeepEveryField) {
    CKVDataObject value = Double(-0.25);
    value.dwData = 7;
    value.nData = -1;
    value.strData = "text";
    ASSERT_TRUE(value.SaveToRegistry("Values\\One"));
    // A negative nData is stored as its 32-bit pattern, so -1 reads back as 0xFFFFFFFF. The
    // fallback 0 differs from both expected numbers, so a value that was never written cannot
    // pass.
    EXPECT_EQ(ConfigGetDWORD("Values\\One", "nData", 0), 0xFFFFFFFFu);
    EXPECT_EQ(ConfigGetDWORD("Values\\One", "DataType", 0), 3u);

    CKVDataObject loaded;
    loaded.LoadFromRegistry("Values\\One");
    EXPECT_EQ(loaded.DataType, 3u);
    EXPECT_EQ(loaded.dwData, 7u);
    EXPECT_EQ(loaded.nData, -1);
    EXPECT_EQ(loaded.dData, -0.25);
    EXPECT_EQ(loaded.strData, "text");
}

}  // namespace
}  // namespace kelvane::test
