// The stored forms of request filters and collections: a kelvane-reg import of criteria from
// outside, the registry form through an export and import, and the archive bytes as an independent
// script writes them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry_store.h"
#include "policy/cache_purge_criterion.h"
#include "policy/recipient.h"
#include "policy/request_filter_collection.h"
#include "tests/support/command_output.h"
#include "tests/support/rights_fixture.h"
#include "tests/support/typed_values.h"

namespace kelvane::test {
namespace {

// The configuration functions take this short key, whereas a .reg file needs the full path, which
// the prefix below supplies.
constexpr const char* kRecipientKey = "Services\\WWW Proxy server\\AccessRights\\Recipient0";
constexpr const char* kRegistryKeyPrefix = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Varn Software\\Kelvane\\";

// The texts stand in for comparing criteria field by field, since they show variable, comparison,
// Not and Value. The cast is unchecked: the elements must be CRequestCriterion objects or of a
// class derived from it, such as the purge criterion.
std::vector<std::string> Descriptions(const CRequestFilter& filter) {
    std::vector<std::string> texts;
    for (const auto& element : filter.m_Criteria.GetElements()) {
        texts.push_back(static_cast<const CRequestCriterion&>(*element).GetDescription());
    }
    return texts;
}

// The index must be below the collection's count, as nothing checks it here. Callers therefore
// assert the count first.
const CRequestFilter& FilterAt(const CRequestFilterCollection& collection, std::size_t index) {
    auto it = collection.GetElements().begin();
    std::advance(it, index);
    return static_cast<const CRequestFilter&>(**it);
}

class RequestFilterFormsTest : public RightsTest {
  protected:
    // Applies REGEDIT4 text to the test's registry with kelvane-reg, as an administrator would.
    bool Import(const std::string& text) {
        const std::string file = m_Registry.Folder().File("import.reg");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the other program opens it.
        std::ofstream(file) << "REGEDIT4\n\n" << text;
        // The store is closed while the other process changes the registry file, and opened again
        // afterwards to see the result.
        RegistryStore::Instance().Close();
        const bool imported = CommandOutput("KELVANE_REGISTRY='" + m_Registry.File() +
                                            "' '" KELVANE_REG_PROGRAM "' import '" + file + "'")
                                  .has_value();
        // Opening comes first in the condition, so the store is open again even when the import
        // failed.
        return RegistryStore::Instance().OpenFile(m_Registry.File()) && imported;
    }
};

// The numbers are given in hexadecimal: DataIndex 63 is variable 99 and Comparison 28 is 40,
// neither of them known. The request criterion also has Not set, and must still refuse.
TEST_F(RequestFilterFormsTest, AnImportedCriterionWithUnknownNumbersNeverHolds) {
    const std::string criterion = std::string(kRegistryKeyPrefix) + kRecipientKey;
    ASSERT_TRUE(
        Import("[" + criterion + "]\n\"SpecifyBan\"=dword:00000001\n\"SpecifyRequest\"=dword:00000001\n\n" +
               "[" + criterion + "\\RequestFilter\\Filter0\\Criterion0]\n" +
               "\"Type\"=\"CRequestCriterion\"\n\"DataIndex\"=dword:00000063\n" +
               "\"Comparison\"=dword:00000028\n\"Not\"=dword:00000001\n\"DataType\"=dword:00000002\n\n" +
               "[" + criterion + "\\BanFilter\\Criterion0]\n" +
               "\"Type\"=\"CRequestCriterion\"\n\"DataIndex\"=dword:00000063\n" +
               "\"Comparison\"=dword:00000028\n\"DataType\"=dword:00000007\n\"strData\"=\"x\"\n\n" + "[" +
               criterion + "\\BanFilter\\Criterion1]\n\"Type\"=\"CURLCriterion\"\n\n" + "[" + criterion +
               "\\BanFilter\\Criterion2]\n\"DataIndex\"=dword:0000000f\n"));
    CRecipient recipient;
    recipient.LoadFromRegistry(kRecipientKey);
    ASSERT_EQ(recipient.m_RequestFilter.GetCount(), 1u);
    ASSERT_EQ(FilterAt(recipient.m_RequestFilter, 0).m_Criteria.GetCount(), 1u);
    ASSERT_EQ(recipient.m_BanFilter.m_Criteria.GetCount(), 1u);  // the unknown and missing types are skipped
    EXPECT_EQ(Descriptions(recipient.m_BanFilter), std::vector<std::string>{"  \"x\""});

    // Level 2 meets the recipient's minimum, so the refusal at the end comes from the request
    // filter and not from a missing logon.
    TestSession session = Session("alice", 2);
    // The unknown criterion bans nobody in the ban list and grants nothing in the request filter.
    EXPECT_FALSE(recipient.m_BanFilter.Matches(session, false));
    EXPECT_FALSE(recipient.m_RequestFilter.Matches(session));
    EXPECT_EQ(recipient.m_RequestFilter.GetRequiredSecurityLevel(session), kSecurityRefused);
    EXPECT_FALSE(recipient.Matches(session, RightsCheckStage::WithRequest));
}

// Twelve criteria are needed because key names sorted as text put Criterion10 and Criterion11
// before Criterion2. The order has to follow the number.
TEST_F(RequestFilterFormsTest, TwelveCriteriaKeepTheirOrderThroughAnExportAndImport) {
    CRequestFilterCollection collection;
    auto filter = std::make_unique<CRequestFilter>();
    filter->SetName("Many");
    std::vector<std::string> expected;
    for (DWORD i = 0; i < 12; ++i) {
        const std::string text = "part" + std::to_string(i);
        const RequestCriterionSettings settings{3, 15, "", i % 2, Text(text)};
        // One element of another class among the rest shows that the stored type decides which
        // class the load creates.
        if (i == 10) {
            filter->m_Criteria.AddTail(
                std::make_unique<CCachePurgeCriterion>(RequestCriterionSettings{3, 0, "", 0, Text(text)}));
            expected.push_back("URL contains \"" + text + "\"");
            continue;
        }
        filter->m_Criteria.AddTail(std::make_unique<CRequestCriterion>(settings));
        expected.push_back(std::string(i % 2 ? "Not " : "") + "HTTP URL contains \"" + text + "\"");
    }
    collection.AddTail(std::move(filter));
    collection.AddTail(std::make_unique<CRequestFilter>());
    const std::string key = std::string(kRecipientKey) + "\\RequestFilter";
    ConfigSetDWORD((key + "\\Stale").c_str(), "Flags", 1);  // a save starts from an empty key
    collection.SaveToRegistry(key);
    // The exact list of subkeys also proves that the stale key is gone.
    ASSERT_EQ(ConfigSubkeyNames(key.c_str()), (std::vector<std::string>{"Filter0", "Filter1"}));
    EXPECT_EQ(ConfigGetString((key + "\\Filter0\\Criterion10").c_str(), "Type", ""), "CCachePurgeCriterion");

    ASSERT_TRUE(CopyRegistryThroughExport(KELVANE_REG_PROGRAM, m_Registry.File(),
                                          m_Registry.Folder().File("filters.reg"),
                                          m_Registry.Folder().File("copy.db")));

    CRequestFilterCollection loaded;
    loaded.LoadFromRegistry(key);
    ASSERT_EQ(loaded.GetCount(), 2u);
    EXPECT_EQ(FilterAt(loaded, 0).GetName(), "Many");
    EXPECT_EQ(Descriptions(FilterAt(loaded, 0)), expected);
    // The readable text is stored beside the settings. Index 11 is odd, so the text begins with
    // "Not".
    EXPECT_EQ(ConfigGetString((key + "\\Filter0\\Criterion11").c_str(), "Description", ""), expected[11]);
    EXPECT_TRUE(FilterAt(loaded, 1).m_Criteria.IsEmpty());

    // A load appends to what the collection holds.
    loaded.LoadFromRegistry(key);
    // Two filters from the first load and two from the second. A caller that wants to replace the
    // contents must empty the collection first.
    EXPECT_EQ(loaded.GetCount(), 4u);
}

// Has to describe the same objects, in the same order, as the Python script; a change to one
// without the other breaks the byte comparison. CRequestCriterion occurs in both filters, so the
// archive also has to write a class that it has written before.
void ScriptCollection(CRequestFilterCollection& collection) {
    auto ban = std::make_unique<CRequestFilter>();
    ban->SetName("Ban list");
    ban->SetDescription("No games");
    ban->m_Criteria.AddTail(
        std::make_unique<CRequestCriterion>(RequestCriterionSettings{3, 15, "", 0, Text("games")}));
    ban->m_Criteria.AddTail(
        std::make_unique<CCachePurgeCriterion>(RequestCriterionSettings{1, 5, "", 1, Double(1e10)}));
    collection.AddTail(std::move(ban));
    auto agent = std::make_unique<CRequestFilter>();
    agent->m_Criteria.AddTail(
        std::make_unique<CRequestCriterion>(RequestCriterionSettings{4, 18, "User-Agent", 0, Text("curl")}));
    collection.AddTail(std::move(agent));
}

TEST_F(RequestFilterFormsTest, ArchiveBytesAsTheScriptWritesThem) {
    const auto hex = CommandOutput("python3 '" KELVANE_REQUEST_ARCHIVE_SCRIPT "'");
    ASSERT_TRUE(hex);
    const std::vector<BYTE> expected = HexLineBytes(*hex);
    CRequestFilterCollection collection;
    ScriptCollection(collection);
    // Storing is checked against bytes made elsewhere, and the load below starts from those same
    // bytes. A mistake made alike in storing and loading would pass a plain round trip, but not
    // this.
    EXPECT_EQ(Stored(collection), expected);

    CRequestFilterCollection loaded;
    ASSERT_TRUE(LoadFrom(loaded, expected));
    ASSERT_EQ(loaded.GetCount(), 2u);
    EXPECT_EQ(Descriptions(FilterAt(loaded, 1)),
              std::vector<std::string>{"HTTP Header field User-Agent begins with \"curl\""});
    // The class itself must survive, not only the settings, because a filter accepts nothing but
    // purge criteria when it is asked about a cache entry.
    EXPECT_NE(
        dynamic_cast<const CCachePurgeCriterion*>(FilterAt(loaded, 0).m_Criteria.GetElements().back().get()),
        nullptr);
    EXPECT_EQ(Stored(loaded), expected);
}

// An archive of one filter holding one object of class `name` (schema 1) with no fields of its own.
std::vector<BYTE> FilterHolding(const std::string& name) {
    // In order: empty name, empty description, one criterion, the 0xFFFF mark before a new class,
    // schema 1 and the length of the class name. For "CTimeSlice" that length is 10. The
    // characters are appended separately, because Text would put a length of its own in front.
    ByteBuilder bytes;
    bytes.Text("").Text("").Word(1).Word(0xFFFF).Word(1).Word(static_cast<WORD>(name.size()));
    std::vector<BYTE> archive = bytes.Bytes();
    archive.insert(archive.end(), name.begin(), name.end());
    return archive;
}

TEST_F(RequestFilterFormsTest, ArchiveListsAcceptOnlyTheirClasses) {
    // A class that exists but is no criterion has to fail in the same way as a name that is not
    // known at all.
    for (const char* name : {"CRequestFilter", "CTimeSlice", "CUnknownCriterion"}) {
        SCOPED_TRACE(name);
        CRequestFilter filter;
        CArchive ar(FilterHolding(name));
        try {
            // Serialize on a filter lets the exception through, so it is caught here. On a
            // collection, further down, the failure is recorded in the archive and read from
            // there.
            filter.Serialize(ar);
            ADD_FAILURE() << "the load did not fail";
        } catch (const CArchiveException& failure) {
            EXPECT_EQ(failure.GetCause(), CArchiveException::Cause::BadClass);
        }
        EXPECT_TRUE(filter.m_Criteria.IsEmpty());
    }
    // A collection's elements are filters: a criterion in their place is refused.
    ByteBuilder bytes;
    // One element, the mark of a new class, schema 1 and 17, the length of "CRequestCriterion". A
    // collection has no name or description before its count.
    bytes.Word(1).Word(0xFFFF).Word(1).Word(17);
    std::vector<BYTE> archive = bytes.Bytes();
    const std::string name = "CRequestCriterion";
    archive.insert(archive.end(), name.begin(), name.end());
    CRequestFilterCollection collection;
    CArchive ar(archive);
    collection.Serialize(ar);
    // Must stop the test when it fails, because the next line dereferences the recorded failure.
    ASSERT_TRUE(ar.HasFailed());
    EXPECT_EQ(ar.GetFailure()->GetCause(), CArchiveException::Cause::BadClass);
    EXPECT_TRUE(collection.IsEmpty());
}

}  // namespace
}  // namespace kelvane::test
