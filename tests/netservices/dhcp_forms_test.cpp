// The stored forms of the DHCP configuration with real peers: a REGEDIT4 file written by hand is
// imported with kelvane-reg, loaded, saved and exported again, and the two trees compared; the
// archive bytes of every class are pinned against what an independent script writes.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "netservices/dhcp_database.h"
#include "platform/registry_store.h"
#include "tests/support/account_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/lease_context.h"

namespace kelvane::test {
namespace {

// Two tests start from the same hand-written registry file, which a separate kelvane-reg process
// imports and the database then loads. One saves the database, exports it through the tool and
// compares the parsed texts as trees, so the order of keys and values does not matter. The other
// compares archive bytes with those printed by a script, in both directions. The test process and
// the tool share one registry file, so the store is closed before each run of the tool and
// reopened after it.
constexpr const char* kDatabaseKey = "Services\\DHCP\\Database";
constexpr const char* kExportedKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Varn Software\\Kelvane\\Services\\DHCP\\Database";

// Key path to value name to the value's text, as a REGEDIT4 text gives them.
using RegistryTree = std::map<std::string, std::map<std::string, std::string>>;

// Values stay as text and are not decoded, so two trees are equal only if types and digits are
// written alike.
RegistryTree ParseRegedit(const std::string& text) {
    RegistryTree tree;
    std::istringstream in(text);
    std::string key;
    std::string line;
    while (std::getline(in, line)) {
        // A loop, because a long hex value can run over several lines. Each pass drops the
        // trailing backslash and appends the next line without its indentation, so where a line
        // was broken has no effect on the comparison.
        while (!line.empty() && line.back() == '\\') {  // a continued hex line
            line.pop_back();
            std::string next;
            std::getline(in, next);
            line += next.substr(next.find_first_not_of(' '));
        }
        if (line.empty() || line[0] == ';' || line == "REGEDIT4") {
            continue;
        }
        if (line.front() == '[') {
            key = line.substr(1, line.size() - 2);
            // Creates the entry even if no value follows, so a key without values still counts in
            // the comparison.
            tree[key];
            continue;
        }
        // The name ends at the first quote followed by an equals sign. For
        // "AutoOptions"=dword:00000000 that is position 12, so the name is the 11 characters from
        // position 1 and the value starts at position 14.
        const auto equals = line.find("\"=");
        tree[key][line.substr(1, equals - 1)] = line.substr(equals + 2);
    }
    return tree;
}

// A file that cannot be opened gives an empty text, and so an empty tree.
std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Shell(const std::string& registryFile, const std::string& arguments) {
    // The variable is set for this one command only and points the tool at the test's registry.
    // The single quotes keep spaces in paths intact, so a path must not itself contain a single
    // quote.
    return "KELVANE_REGISTRY='" + registryFile + "' '" KELVANE_REG_PROGRAM "' " + arguments;
}

std::map<std::string, std::vector<BYTE>> ScriptForms() {
    std::map<std::string, std::vector<BYTE>> forms;
    const auto output = CommandOutput("python3 '" KELVANE_DHCP_ARCHIVE_SCRIPT "'");
    if (!output) {
        // A script that fails gives an empty map, which the caller detects by its size.
        return forms;
    }
    std::istringstream lines(*output);
    std::string name;
    std::string hex;
    // The output is read as pairs of words, a name and its bytes in hex; reading stops at the
    // first incomplete pair.
    while (lines >> name >> hex) {
        const std::string bytes = Unhex(hex);
        forms[name] = std::vector<BYTE>(bytes.begin(), bytes.end());
    }
    return forms;
}

// A fresh T loads `bytes` whole and writes them back unchanged.
template <class T>
void ExpectRoundTrip(const std::vector<BYTE>& bytes) {
    // One template serves six classes, so a failure message needs the class name.
    SCOPED_TRACE(T::RuntimeClass().Name());
    T object;
    // A failure here leaves only this helper, so the classes after it are still checked.
    ASSERT_TRUE(LoadFrom(object, bytes));
    EXPECT_EQ(Stored(object), bytes);
}

class DHCPFormsTest : public AccountTest {
  protected:
    // Imports the hand-written file into the test's registry with kelvane-reg and loads it.
    void ImportAndLoad() {
        // The tool is a separate process writing the same file, so the store lets go of it first.
        // Reopening afterwards makes the imported keys visible to LoadFromRegistry.
        RegistryStore::Instance().Close();
        ASSERT_TRUE(CommandOutput(Shell(m_Registry.File(), "import '" KELVANE_DHCP_REG_FILE "'")));
        ASSERT_TRUE(m_Registry.Reopen());
        m_Database.LoadFromRegistry(kDatabaseKey);
    }

    LeaseContext m_Context;
    CDHCPDatabase m_Database{"DHCP"};
};

TEST_F(DHCPFormsTest, AHandWrittenFileImportedLoadedSavedAndExportedGivesTheSameTree) {
    ASSERT_EQ(CDHCPDatabase::RegistryKey("Services\\DHCP"), kDatabaseKey);
    ImportAndLoad();
    const DHCPDatabaseFields settings = m_Database.GetSettings();
    EXPECT_EQ(settings.m_OperatingMode, 1u);
    EXPECT_EQ(settings.m_AutoOptions, 0u) << "a missing AutoOptions loads as 0";
    EXPECT_FALSE(m_Database.AllowsAutoScope());
    ASSERT_NE(m_Database.FindScope(1), nullptr);
    EXPECT_EQ(m_Database.FindScope(1)->m_Exclusions.GetCount(), 2u);
    EXPECT_EQ(m_Database.FindScope(2)->m_Enabled, 0u);
    // Nothing in the test adds a lease: loading the reservations puts this one into the context's
    // table.
    ASSERT_NE(m_Context.m_Leases.FindLeaseByAddress("192.168.0.51"), nullptr) << "the reserved lease";
    EXPECT_EQ(m_Context.m_Leases.FindLeaseByAddress("192.168.0.51")->m_MACAddress, "00AA11BB22CC");

    // Written straight to the store, so the database knows nothing of scope 9. The expected tree
    // lacks the key, and the comparison fails if the save leaves it behind.
    ConfigSetDWORD("Services\\DHCP\\Database\\Scopes\\0000000009", "ScopeID", 9);  // a save drops it
    m_Database.SaveToRegistry(kDatabaseKey);

    const std::string exported = m_Registry.Folder().File("exported.reg");
    // Closed again so that the tool reads the saved state from the file.
    RegistryStore::Instance().Close();
    ASSERT_TRUE(CommandOutput(
        Shell(m_Registry.File(), std::string("export '") + kExportedKey + "' > '" + exported + "'")));
    ASSERT_TRUE(m_Registry.Reopen());

    RegistryTree expected = ParseRegedit(FileText(KELVANE_DHCP_REG_FILE));
    // The hand-written file leaves this value out, it loads as 0, and the save writes it. This is
    // the one difference the round trip is allowed to make.
    expected[kExportedKey]["AutoOptions"] = "dword:00000000";
    const RegistryTree saved = ParseRegedit(FileText(exported));
    EXPECT_EQ(saved, expected);
}

TEST_F(DHCPFormsTest, ArchiveBytesOfEveryClassAsTheScriptWritesThem) {
    const auto forms = ScriptForms();
    // Checked first, since at() below throws for a missing form.
    ASSERT_EQ(forms.size(), 6u);
    ImportAndLoad();
    CDHCPScope& scope = *m_Database.FindScope(1);
    // The parts are compared before the scope and the database that contain them, so a wrong byte
    // in an option or range shows up at its own class first.
    EXPECT_EQ(Stored(*m_Database.m_GlobalOptions.GetOption(6)), forms.at("option"));
    EXPECT_EQ(Stored(m_Database.m_GlobalOptions), forms.at("container"));
    EXPECT_EQ(Stored(scope.m_InclusionRange), forms.at("range"));
    EXPECT_EQ(Stored(*m_Database.FindReservationByAddress("192.168.0.50")), forms.at("reservation"));
    EXPECT_EQ(Stored(scope), forms.at("scope"));
    EXPECT_EQ(Stored(m_Database), forms.at("database"));

    // The script's bytes load into fresh objects and are written back unchanged.
    ExpectRoundTrip<CDHCPOption>(forms.at("option"));
    ExpectRoundTrip<CDHCPOptionsContainer>(forms.at("container"));
    ExpectRoundTrip<CIPRange>(forms.at("range"));
    ExpectRoundTrip<CDHCPReservation>(forms.at("reservation"));
    ExpectRoundTrip<CDHCPScope>(forms.at("scope"));
    ExpectRoundTrip<CDHCPDatabase>(forms.at("database"));
}

}  // namespace
}  // namespace kelvane::test
