/*
 * Checks the configuration functions against a registry, from the product-key wrappers (Config...)
 * down to the calls that take a parent key handle (Key...). Values are usually written through one
 * layer and read or probed through another, so a mistake shared by a setter and its getter still
 * shows. The wrappers resolve subkeys below a product key built from two root names, which are
 * process-wide state that the fixture sets before each test. Reads must never create keys, while
 * setters and the openers create what they need.
 */
#include "foundation/config_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

// GoogleTest builds a new fixture object for each test, so m_Registry is constructed before SetUp
// runs and destroyed after the test body.
class ConfigStoreTest : public ::testing::Test {
  protected:
    // The root names live outside the fixture and OpenersAndRootNames changes them, so they are
    // set again here rather than once for the suite.
    void SetUp() override { ConfigSetRootNames("Varn Software", "Kelvane"); }

    // Asks the registry API directly with the full path. RegOpenKeyEx never creates a key, so
    // probing cannot bring about the key whose absence a test wants to prove.
    static bool RawKeyExists(const char* path) {
        HKEY key = 0;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    test::TempRegistry m_Registry;
};

// The defaults differ from zero and empty, so a getter that merely cleared its result would fail.
// The list is filled beforehand because KeyGetMultiString reports through its argument and must
// leave it untouched.
TEST_F(ConfigStoreTest, ReadingAMissingSubkeyGivesTheDefaultAndCreatesNothing) {
    EXPECT_EQ(ConfigGetDWORD("Settings", "Port", 808), 808u);
    EXPECT_EQ(ConfigGetString("Settings", "Name", "dflt"), "dflt");
    EXPECT_EQ(ConfigGetDouble("Settings", "When", 2.5), 2.5);
    EXPECT_FALSE(ConfigValueExists("Settings", "Port"));
    std::vector<std::string> list{"kept"};
    KeyGetMultiString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varn Software\\Kelvane\\Settings", "List", list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    // Has to come after all the reads above, since it shows that none of them created the subkey.
    EXPECT_FALSE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\Settings"));
}

TEST_F(ConfigStoreTest, ADoubleOfFewerThanEightBytesGivesTheDefault) {
    // A DWORD occupies four bytes, half of what a double needs, so the getter must fall back to
    // 2.5 instead of reading a partly filled value.
    ASSERT_TRUE(ConfigSetDWORD("Dates", "Short", 7));
    EXPECT_EQ(ConfigGetDouble("Dates", "Short", 2.5), 2.5);
    ASSERT_TRUE(ConfigSetDouble("Dates", "Whole", 46023.25));
    EXPECT_EQ(ConfigGetDouble("Dates", "Whole", 2.5), 46023.25);
}

// Null means different things on the two sides: a setter takes it as the product key, a getter as
// no key at all. That is why 5 is stored and found by its full path, yet ConfigGetDWORD answers
// 77.
TEST_F(ConfigStoreTest, NullSubkeyGivesGettersTheDefault) {
    ASSERT_TRUE(ConfigSetDWORD(nullptr, "AtRoot", 5));  // setters write to the product key itself
    EXPECT_EQ(KeyGetDWORD(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varn Software\\Kelvane", "AtRoot", 0), 5u);
    EXPECT_EQ(ConfigGetDWORD(nullptr, "AtRoot", 77), 77u);
    EXPECT_FALSE(ConfigValueExists(nullptr, "AtRoot"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, nullptr));
}

TEST_F(ConfigStoreTest, SettersCreateTheSubkeyAndEveryTypeReadsBack) {
    // One call creates all three levels. Only backslashes separate keys, so the dots of the
    // address stay part of the last name.
    ASSERT_TRUE(ConfigSetDWORD("DHCP\\Leases\\192.168.0.5", "ClientStatus", 2));
    EXPECT_TRUE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\DHCP\\Leases\\192.168.0.5"));
    EXPECT_EQ(ConfigGetDWORD("DHCP\\Leases\\192.168.0.5", "ClientStatus", 0), 2u);

    ASSERT_TRUE(ConfigSetString("Settings", "LogFileDirectory", "Logs"));
    EXPECT_EQ(ConfigGetString("Settings", "LogFileDirectory", ""), "Logs");

    const BYTE blob[5] = {9, 8, 7, 6, 5};
    ConfigSetBinary("Settings", "Blob", blob, sizeof blob);
    BYTE back[5] = {};
    ConfigGetBinary("Settings", "Blob", back, sizeof back);
    EXPECT_EQ(std::memcmp(blob, back, sizeof blob), 0);
    // Filled with 1 because the stored blob starts with 9: even a partial copy of the five bytes
    // into these four would change the first one.
    BYTE tooSmall[4] = {1, 1, 1, 1};
    ConfigGetBinary("Settings", "Blob", tooSmall, sizeof tooSmall);
    EXPECT_EQ(tooSmall[0], 1) << "a value that does not fit leaves the buffer alone";
}

TEST_F(ConfigStoreTest, DoublesAndDatesReadBackBitForBit) {
    // 0.1 has no exact binary form, and the last value is one second (1/86400 of a day) past
    // midnight on 1 January 2000. Storage as rounded text could lose such bits, hence the byte
    // comparison.
    for (double value : {0.1, -1e300, 45000.75, 36526.000011574074}) {
        ASSERT_TRUE(ConfigSetDouble("Dates", "Value", value));
        const double back = ConfigGetDouble("Dates", "Value", 0);
        EXPECT_EQ(std::memcmp(&value, &back, sizeof value), 0) << value;
    }
    // Stored as 8 bytes of binary, so a DWORD getter does not take it.
    EXPECT_EQ(ConfigGetDWORD("Dates", "Value", 42), 42u);
    DWORD type = 0;
    DWORD size = 0;
    HKEY key = ConfigOpenSubKey("Dates");
    ASSERT_NE(key, 0u);
    // With a null data pointer the query returns only type and size, so no buffer is needed.
    EXPECT_EQ(RegQueryValueEx(key, "Value", &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 8u);
}

TEST_F(ConfigStoreTest, StringGetterStopsAtTheFirstNulAndIgnoresTheType) {
    HKEY key = ConfigOpenSubKey("Texts");
    // The array holds 8 bytes: three letters, a NUL, three letters and the closing NUL. All are
    // stored, but the getter must return only the first three.
    const char raw[] = "abc\0def";
    ASSERT_EQ(RegSetValueEx(key, "Embedded", REG_BINARY, reinterpret_cast<const BYTE*>(raw), sizeof raw),
              ERROR_SUCCESS);
    // Exactly three bytes are stored without a NUL, so the getter has to end the text at the
    // stored size.
    ASSERT_EQ(RegSetValueEx(key, "Unterminated", REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ConfigGetString("Texts", "Embedded", "d"), "abc");
    EXPECT_EQ(ConfigGetString("Texts", "Unterminated", "d"), "xyz");
}

TEST_F(ConfigStoreTest, SetStringWithNullTextOrNullNameDeletes) {
    ASSERT_TRUE(ConfigSetString("Leaf", "Text", "x"));
    ASSERT_TRUE(ConfigSetString("Leaf", "Text", nullptr));
    EXPECT_FALSE(ConfigValueExists("Leaf", "Text"));

    // With the name null as well, the key itself is deleted. Leaf has no subkeys at this point,
    // which this form of deletion requires.
    ASSERT_TRUE(ConfigSetString("Leaf", nullptr, nullptr));
    EXPECT_FALSE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\Leaf"));

    ASSERT_TRUE(ConfigSetDWORD("Parent\\Child", "v", 1));
    EXPECT_FALSE(ConfigSetString("Parent", nullptr, nullptr))
        << "the single-key delete spares a key with subkeys";
    EXPECT_TRUE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\Parent\\Child"));
    EXPECT_FALSE(KeySetString(0, "Parent", nullptr, nullptr));
}

TEST_F(ConfigStoreTest, DeleteValueAnswers) {
    ASSERT_TRUE(ConfigSetDWORD("Del", "v", 1));
    EXPECT_TRUE(ConfigDeleteValue("Del", "v"));
    EXPECT_FALSE(ConfigDeleteValue("Del", "v")) << "a value that is not there";
    // A subkey that cannot be opened at all counts as deleted.
    EXPECT_TRUE(KeyDeleteValue(0xDEAD, "Del", "v"));
}

// Top holds a value and two subkeys, one of them with a child, so deletion has to descend. The
// sibling shows that it stays inside the named tree.
TEST_F(ConfigStoreTest, DeleteKeyRemovesAThreeLevelTree) {
    ASSERT_TRUE(ConfigSetDWORD("Top\\Mid\\Low", "a", 1));
    ASSERT_TRUE(ConfigSetDWORD("Top\\Mid2", "b", 2));
    ASSERT_TRUE(ConfigSetDWORD("Top", "c", 3));
    ASSERT_TRUE(ConfigSetDWORD("Sibling", "d", 4));
    ConfigDeleteKey("Top");
    EXPECT_FALSE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\Top"));
    EXPECT_EQ(ConfigGetDWORD("Sibling", "d", 0), 4u);
}

TEST_F(ConfigStoreTest, MultiStringAppendsInOrder) {
    HKEY key = ConfigOpenSubKey("Multi");
    const char texts[] = "one\0two\0three\0";  // with the array's own NUL: the closing empty text
    ASSERT_EQ(RegSetValueEx(key, "List", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(texts), sizeof texts),
              ERROR_SUCCESS);
    // Three bytes with neither a NUL after the last text nor a closing empty text; "b" must still
    // be returned.
    const char unterminated[] = {'a', 0, 'b'};
    ASSERT_EQ(RegSetValueEx(key, "Cut", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(unterminated), 3),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The getter appends to what the list already holds, so "zero" stays in front.
    std::vector<std::string> list{"zero"};
    KeyGetMultiString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varn Software\\Kelvane\\Multi", "List", list);
    EXPECT_EQ(list, (std::vector<std::string>{"zero", "one", "two", "three"}));
    std::vector<std::string> cut;
    KeyGetMultiString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varn Software\\Kelvane\\Multi", "Cut", cut);
    EXPECT_EQ(cut, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigStoreTest, OpenersAndRootNames) {
    HKEY root = ConfigOpenRootKey();
    ASSERT_NE(root, 0u);
    EXPECT_TRUE(KeySetDWORD(root, "Settings", "X", 1));
    RegCloseKey(root);
    EXPECT_TRUE(RawKeyExists("SOFTWARE\\Varn Software\\Kelvane\\Settings"));

    // New names take effect on the next call and move no data: X is missing under the second
    // product name and found again once the first is restored.
    ConfigSetRootNames("Varn Software", "Kelvane 2");
    EXPECT_EQ(ConfigGetDWORD("Settings", "X", 0), 0u) << "the older product key is another tree";
    ConfigSetRootNames("Varn Software", "Kelvane");
    EXPECT_EQ(ConfigGetDWORD("Settings", "X", 0), 1u);
}

TEST_F(ConfigStoreTest, ADamagedStoreGivesDefaultsAndFailures) {
    // The folder does not exist, so the store cannot be opened. Deleting still answers true, by
    // the rule that a subkey that cannot be opened counts as deleted.
    RegistryStore::Instance().OpenFile("/nonexistent-folder/registry.db");
    EXPECT_EQ(ConfigGetDWORD("Settings", "X", 3), 3u);
    EXPECT_FALSE(ConfigSetDWORD("Settings", "X", 1));
    EXPECT_EQ(ConfigOpenRootKey(), 0u);
    EXPECT_TRUE(ConfigDeleteValue("Settings", "X"));
}

}  // namespace
}  // namespace kelvane
