// The walks of a settings table: the registry in table order with the load defaults, the archive in
// position order and by ranges, rows that only one form holds.

#include "foundation/settings_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "foundation/archive_exception.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

// The initial values differ from the row defaults of 80, "fallback" and 0, so a test can tell a
// member that was loaded from one left untouched.
struct Sample {
    DWORD m_Port = 1;
    DWORD m_Echo = 2;
    std::string m_Label = "new";
    DWORD m_Transient = 3;
};

constexpr const char* kKey = "Sample";

// The archive order differs from the registry order; position 2 is left to the caller.
const std::array kRows{
    DwordSetting<Sample>("Port", &Sample::m_Port, 80, 1),
    DwordSettingDefaultingTo<Sample>("Echo", &Sample::m_Echo, &Sample::m_Port, 3),
    TextSetting<Sample>("Label", &Sample::m_Label, "fallback", 0),
    DwordSetting<Sample>(nullptr, &Sample::m_Transient, 0, 4),
};

// An archive made without bytes stores, and one made from bytes loads; SerializeSettings serves
// both directions. Without a range, all positions are written.
std::vector<BYTE> Store(Sample& sample, int from = 0, int to = kLastArchivePosition) {
    CArchive ar;
    SerializeSettings<Sample>(ar, sample, kRows, from, to);
    return ar.GetBuffer();
}

class SettingsTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ConfigSetRootNames("Varn Software", "Kelvane"); }
    test::TempRegistry m_Registry;
};

TEST_F(SettingsTableTest, MissingValuesTakeTheRowDefaultsInTableOrder) {
    Sample sample;
    LoadSettings<Sample>(kKey, sample, kRows);
    EXPECT_EQ(sample.m_Port, 80u);
    // The Port row stands before the Echo row, so Echo takes the 80 just loaded and not the
    // initial 1.
    EXPECT_EQ(sample.m_Echo, 80u) << "defaults to the port loaded before it";
    EXPECT_EQ(sample.m_Label, "fallback");
    // A row whose name is null is skipped by the registry walk; even its default of 0 is not
    // applied.
    EXPECT_EQ(sample.m_Transient, 3u) << "the registry does not hold it";

    // Only Port is stored now. Echo is still missing, so it is set again from the new port and
    // does not keep the 80 of the first load.
    ConfigSetDWORD(kKey, "Port", 8080);
    LoadSettings<Sample>(kKey, sample, kRows);
    EXPECT_EQ(sample.m_Echo, 8080u);
}

TEST_F(SettingsTableTest, SaveWritesOnlyRegistryRowsAndLoadReadsThemBack) {
    Sample saved{5, 6, "seven", 8};
    SaveSettings<Sample>(kKey, saved, kRows);
    EXPECT_FALSE(ConfigValueExists(kKey, "Transient"));
    Sample loaded;
    LoadSettings<Sample>(kKey, loaded, kRows);
    EXPECT_EQ(loaded.m_Port, 5u);
    // A stored value wins over the default, which would have been the port, 5.
    EXPECT_EQ(loaded.m_Echo, 6u);
    EXPECT_EQ(loaded.m_Label, "seven");
    EXPECT_EQ(loaded.m_Transient, 3u);
}

TEST_F(SettingsTableTest, ArchiveGoesByPositionAndByRanges) {
    Sample sample{0x11, 0x22, "ab", 0x44};
    const std::vector<BYTE> all = Store(sample);
    // Position 0 is the label, a length byte and its characters; then come Port, Echo and
    // Transient at positions 1, 3 and 4, each as four bytes with the lowest first. That makes 3 +
    // 3 * 4 = 15 bytes.
    const std::vector<BYTE> expected{2, 'a', 'b', 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x44, 0, 0, 0};
    EXPECT_EQ(all, expected);

    // This range yields the label and the port, and the next one yields Echo and Transient; the
    // unused position 2 adds no bytes.
    std::vector<BYTE> split = Store(sample, 0, 2);
    const std::vector<BYTE> rest = Store(sample, 2);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, all) << "two ranges around a gap give the whole form";

    Sample copy;
    CArchive in(all);
    SerializeSettings<Sample>(in, copy, kRows);
    EXPECT_EQ(copy.m_Port, 0x11u);
    EXPECT_EQ(copy.m_Echo, 0x22u);
    EXPECT_EQ(copy.m_Label, "ab");
    EXPECT_EQ(copy.m_Transient, 0x44u);
}

TEST_F(SettingsTableTest, ATruncatedArchiveThrows) {
    Sample sample;
    std::vector<BYTE> bytes = Store(sample);
    // The full form has 4 + 12 = 16 bytes. With 14 left, the last DWORD has only two of its four
    // bytes, so the load fails in the final row.
    bytes.resize(bytes.size() - 2);
    Sample copy;
    CArchive in(bytes);
    EXPECT_THROW(SerializeSettings<Sample>(in, copy, kRows), CArchiveException);
}

}  // namespace
}  // namespace kelvane
