// The stored forms of time filters and slices: the registry form through a kelvane-reg export and
// import, unreadable registry values, and the archive bytes as an independent script writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry_store.h"
#include "policy/recipient.h"
#include "policy/time_filter.h"
#include "tests/support/account_fixture.h"
#include "tests/support/command_output.h"

namespace kelvane::test {
namespace {

constexpr const char* kFilterKey = "Rights\\Recipient0\\TimeFilter";

std::vector<std::string> Names(const CTimeSliceList& list) {
    std::vector<std::string> names;
    for (const auto& element : list.GetElements()) {
        names.push_back(static_cast<const CTimeSlice&>(*element).GetName());
    }
    return names;
}

// Steps through the list from its start, so the index has to be below the count. The reference
// points into the slice itself and is good only as long as the list keeps that slice.
const TimeSliceSettings& SettingsAt(const CTimeSliceList& list, std::size_t index) {
    auto it = list.GetElements().begin();
    std::advance(it, index);
    return static_cast<const CTimeSlice&>(**it).m_Settings;
}

std::unique_ptr<CTimeSlice> Named(const std::string& name, const TimeSliceSettings& settings) {
    auto slice = std::make_unique<CTimeSlice>(settings);
    slice->SetName(name);
    return slice;
}

class TimeFilterFormsTest : public AccountTest {};

// Twelve inclusions show whether the load orders names by number: as plain text, Inclusion10 would
// come right after Inclusion1. The slices also differ in their values, so settings attached to the
// wrong name would be seen.
TEST_F(TimeFilterFormsTest, TwelveInclusionsKeepTheirOrderThroughAnExportAndImport) {
    CTimeFilter filter;
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "slice" + std::to_string(i);
        expected.push_back(name);
        // Each slice gets its own values. For i = 3 the time check is 1, the mask 4, the start
        // 0.125, which is 03:00, and the end 0.5625, which is 13:30.
        filter.AddInclusion(
            Named(name, TimeSliceSettings{1, static_cast<DWORD>(i % 2), static_cast<DWORD>(i + 1),
                                          CDateTime(i / 24.0), CDateTime(0.5 + i / 48.0)}));
    }
    filter.AddExclusion(
        Named("holiday", TimeSliceSettings{0, 1, 127, CDateTime(46023.0), CDateTime(46024.5)}));
    ConfigSetDWORD(kFilterKey, "Stale", 1);  // a save starts from an empty key
    filter.SaveToRegistry(kFilterKey);
    ASSERT_FALSE(ConfigValueExists(kFilterKey, "Stale"));
    // Written after the save, which would have cleared it. A load that took each subkey for a
    // slice would produce one slice too many here.
    ConfigSetDWORD((std::string(kFilterKey) + "\\Other").c_str(), "EveryWhat", 1);  // not a slice's name

    const std::string exported = m_Registry.Folder().File("filter.reg");
    ASSERT_TRUE(CopyRegistryThroughExport(KELVANE_REG_PROGRAM, m_Registry.File(), exported,
                                          m_Registry.Folder().File("copy.db")));

    std::ifstream file(exported);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Inclusion11]\n\"Name\"=\"slice11\""), std::string::npos);
    // This is the end of slice0, stored as the eight bytes of a double with the low byte first:
    // 0.5 is 3FE0000000000000 in hexadecimal.
    EXPECT_NE(text.find("\"EndTime\"=hex:00,00,00,00,00,00,e0,3f\n"), std::string::npos);  // 0.5
    EXPECT_NE(text.find("\"Every\"=dword:00000001\n"), std::string::npos);

    CTimeFilter loaded;
    loaded.LoadFromRegistry(kFilterKey);
    EXPECT_EQ(Names(loaded.m_Inclusions), expected);
    EXPECT_EQ(Names(loaded.m_Exclusions), std::vector<std::string>{"holiday"});
    for (std::size_t i = 0; i < 12; ++i) {
        const TimeSliceSettings& s = SettingsAt(loaded.m_Inclusions, i);
        EXPECT_EQ(s.m_CheckTime, i % 2);
        EXPECT_EQ(s.m_EveryWhat, i + 1);
        // Compared exactly and without a tolerance, since the double is stored byte for byte and
        // nothing may be rounded on the way.
        EXPECT_EQ(s.m_StartTime.GetDays(), i / 24.0);
        EXPECT_EQ(s.m_EndTime.GetDays(), 0.5 + i / 48.0);
    }
    EXPECT_EQ(SettingsAt(loaded.m_Exclusions, 0).m_Every, 0u);
    EXPECT_EQ(SettingsAt(loaded.m_Exclusions, 0).m_EndTime.GetDays(), 46024.5);
}

// Three kinds of bad date are tried: the wrong size, not a number, and out of range. In each case
// the slice is kept and only the date falls back, to a valid 0.0 and not to the present moment
// that a newly made slice takes.
TEST_F(TimeFilterFormsTest, UnreadableValuesTakeTheLoadDefaults) {
    const std::string slice = std::string(kFilterKey) + "\\inclusion-extra";  // "Incl" in any case
    ConfigSetDWORD(slice.c_str(), "StartTime", 7);                            // four bytes: not a date
    // This value has the right size for a date, so a check of the length alone would let it
    // through.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    ConfigSetBinary(slice.c_str(), "EndTime", &notANumber, sizeof notANumber);
    ConfigSetDouble((std::string(kFilterKey) + "\\Exclusion0").c_str(), "StartTime", 1e12);  // past 9999
    CTimeFilter loaded;
    loaded.LoadFromRegistry(kFilterKey);
    ASSERT_EQ(loaded.m_Inclusions.GetCount(), 1u);
    const TimeSliceSettings& s = SettingsAt(loaded.m_Inclusions, 0);
    // These three values were never stored. Their load defaults together describe a slice that
    // holds on every day, without a look at the times.
    EXPECT_EQ(s.m_Every, 1u);
    EXPECT_EQ(s.m_CheckTime, 0u);
    EXPECT_EQ(s.m_EveryWhat, 127u);
    EXPECT_TRUE(s.m_StartTime.IsValid());
    EXPECT_EQ(s.m_StartTime.GetDays(), 0.0);
    EXPECT_TRUE(s.m_EndTime.IsValid());
    EXPECT_EQ(s.m_EndTime.GetDays(), 0.0);
    ASSERT_EQ(loaded.m_Exclusions.GetCount(), 1u);
    EXPECT_EQ(SettingsAt(loaded.m_Exclusions, 0).m_StartTime.GetDays(), 0.0);
}

// Has to agree value by value with what the script writes, so a change here needs the same change
// there. It returns the filter it was given, which lets the call stand inside Stored.
CTimeFilter& ScriptFilter(CTimeFilter& filter) {
    filter.SetName("Office");
    filter.SetDescription("Office hours");
    // The mask 62 is 2 + 4 + 8 + 16 + 32, Monday to Friday; Sunday is 1 and Saturday 64.
    filter.AddInclusion(
        Named("Weekdays", TimeSliceSettings{1, 1, 62, CDateTime(8.0 / 24), CDateTime(18.0 / 24)}));
    // The end is a null date, so the archive also has to carry a date's status and not just its
    // number.
    auto saturday = Named("Saturday", TimeSliceSettings{1, 0, 64, CDateTime(0.0), CDateTime::Null()});
    saturday->SetDescription("half day");
    filter.AddInclusion(std::move(saturday));
    filter.AddExclusion(
        Named("Holiday", TimeSliceSettings{0, 1, 127, CDateTime(46023.0), CDateTime(46024.5)}));
    return filter;
}

// Because the expected bytes come from a separate program, an error made alike in storing and
// loading cannot cancel itself out. Storing the loaded filter again shows that nothing was lost.
TEST_F(TimeFilterFormsTest, ArchiveBytesAsTheScriptWritesThem) {
    const auto hex = CommandOutput("python3 '" KELVANE_TIME_ARCHIVE_SCRIPT "'");
    ASSERT_TRUE(hex);
    const std::vector<BYTE> expected = HexLineBytes(*hex);
    CTimeFilter filter;
    EXPECT_EQ(Stored(ScriptFilter(filter)), expected);

    CTimeFilter loaded;
    ASSERT_TRUE(LoadFrom(loaded, expected));
    EXPECT_EQ(Names(loaded.m_Inclusions), (std::vector<std::string>{"Weekdays", "Saturday"}));
    EXPECT_EQ(SettingsAt(loaded.m_Inclusions, 1).m_EndTime.GetStatus(), ValueStatus::Null);
    EXPECT_EQ(Stored(loaded), expected);

    // The filter as a recipient carries it: the same bytes after the recipient's own.
    CRecipient recipient;
    ScriptFilter(recipient.m_TimeFilter);
    CRecipient again;
    ASSERT_TRUE(LoadFrom(again, Stored(recipient)));
    EXPECT_EQ(Stored(again.m_TimeFilter), expected);
}

TEST_F(TimeFilterFormsTest, AnArchiveNamingAnotherClassFailsAndCreatesNothing) {
    ByteBuilder bytes;
    // An empty name and description, a count of one inclusion, then the tag of a new class:
    // 0xFFFF, schema 1 and the name length 10.
    bytes.Text("").Text("").Word(1).Word(0xFFFF).Word(1).Word(10);
    std::vector<BYTE> archive = bytes.Bytes();
    for (const char c : std::string("CRecipient")) {
        archive.push_back(static_cast<BYTE>(c));
    }
    // A complete recipient follows the class name, so the name is the only thing wrong. A
    // truncated archive could fail for another reason.
    const std::vector<BYTE> recipient = Stored(*std::make_unique<CRecipient>());
    archive.insert(archive.end(), recipient.begin(), recipient.end());
    archive.push_back(0);
    archive.push_back(0);  // no exclusions

    CTimeFilter filter;
    CArchive ar(archive);
    try {
        // Called directly, because LoadFrom answers only whether the load worked, and here the
        // cause has to be BadClass.
        filter.Serialize(ar);
        ADD_FAILURE() << "the load did not fail";
    } catch (const CArchiveException& failure) {
        EXPECT_EQ(failure.GetCause(), CArchiveException::Cause::BadClass);
    }
    EXPECT_EQ(filter.m_Inclusions.GetCount(), 0u);
}

}  // namespace
}  // namespace kelvane::test
