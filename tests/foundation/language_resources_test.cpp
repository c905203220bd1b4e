/*
 * Checks how a program picks the language of its texts: from an option on the process command
 * line, from a registry value of the user or from the locale variables, with the registry tried
 * when the option leads to no library. Tests write small libraries of "id=text" lines into a
 * temporary program folder, set up one or more sources and construct a CLanguageResources; while
 * it lives, LoadResourceString answers from the library it found. Command line, environment,
 * registry and the record that a choice was made belong to the process, so the fixture resets them
 * before each test. The final test runs the option parser alone.
 */
#include "foundation/language_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/config_store.h"
#include "foundation/string_table.h"
#include "platform/command_line.h"
#include "platform/program_folder.h"
#include "platform/registry_store.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// A throw-away program folder and registry, no locale, and a process that has not chosen a
// language yet.
class LanguageResourcesTest : public ::testing::Test {
  protected:
    // The folder name contains only the process id, so the tests of one run share it; it is
    // emptied first in case an earlier test left libraries behind.
    void SetUp() override {
        m_Folder = fs::temp_directory_path() / ("kelvane-lang-" + std::to_string(getpid()));
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
        setenv("KELVANE_HOME", m_Folder.c_str(), 1);
        ASSERT_TRUE(RegistryStore::Instance().OpenFile((m_Folder / "registry.db").string()));
        // Without this the locale of the machine running the tests could select a language.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            unsetenv(variable);
        }
        SetProcessCommandLineText("kelvane-engine");
        // Only the first object in a process chooses a language, so without this call later tests
        // would find the choice already used up.
        CLanguageResources::ForgetChoiceForTesting();
    }
    void TearDown() override {
        RegistryStore::Instance().Close();
        unsetenv("KELVANE_HOME");
        fs::remove_all(m_Folder);
    }

    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // CLanguageResources looks for it.
    void WriteLibrary(const std::string& name, const std::string& text) {
        std::ofstream(m_Folder / name) << text;
    }
    // The assertion leaves only this helper, not the calling test, and it compiles only because
    // the helper returns void.
    void SetUserLanguage(const char* code) {
        ASSERT_TRUE(KeySetString(HKEY_CURRENT_USER, "SOFTWARE\\Varn Software\\Settings", "Language", code));
    }

    fs::path m_Folder;
};

// Blanks around the equals sign and lower case are accepted, and the code is kept as typed, also
// in the file name. Only the option itself is cut out, so the blanks before and after it remain
// and "-x" and "-y" end up two spaces apart.
TEST_F(LanguageResourcesTest, OptionInLowerCaseWithSpaces) {
    WriteLibrary("Kelvane_deu.DLL", "32037=gleich\n");
    SetProcessCommandLineText("kelvane-engine -x language = deu -y");
    {
        CLanguageResources language("Kelvane");
        EXPECT_EQ(language.GetLanguage(), "deu");
        EXPECT_EQ(language.GetLibraryFile(), "Kelvane_deu.DLL");
        EXPECT_EQ(GetProcessCommandLineText(), "kelvane-engine -x  -y");
        EXPECT_EQ(LoadResourceString(32037), "gleich");
    }
    // Destroying the object gives the program its own texts back.
    EXPECT_EQ(LoadResourceString(32037), "equals");
}

// The option is removed from the command line even though no ITA library exists, so later readers
// of the command line do not meet it.
TEST_F(LanguageResourcesTest, OptionWithoutLibraryFallsBackToTheRegistry) {
    WriteLibrary("Kelvane_FRA.DLL", "32037=égale\n");
    SetProcessCommandLineText("kelvane-engine LANGUAGE=ITA");
    SetUserLanguage("FRA");
    CLanguageResources language("Kelvane");
    EXPECT_EQ(language.GetLanguage(), "FRA");
    EXPECT_EQ(GetProcessCommandLineText(), "kelvane-engine ");
    EXPECT_EQ(LoadResourceString(32037), "égale");
}

// A number stored under the right name is ignored rather than converted to text.
TEST_F(LanguageResourcesTest, RegistryValueMustBeText) {
    WriteLibrary("Kelvane_DEU.DLL", "32037=gleich\n");
    ASSERT_TRUE(KeySetDWORD(HKEY_CURRENT_USER, "SOFTWARE\\Varn Software\\Settings", "Language", 7));
    CLanguageResources language("Kelvane");
    EXPECT_EQ(language.GetLanguage(), "");
    EXPECT_EQ(LoadResourceString(32037), "equals");
}

// The language part of the locale decides: de_CH leads to DEU although its region is not Germany.
TEST_F(LanguageResourcesTest, UserLocale) {
    WriteLibrary("Kelvane_DEU.DLL", "32037=gleich\n");
    setenv("LANG", "de_CH.UTF-8", 1);
    CLanguageResources language("Kelvane");
    EXPECT_EQ(language.GetLanguage(), "DEU");
    EXPECT_EQ(LoadResourceString(32037), "gleich");
    unsetenv("LANG");
}

TEST_F(LanguageResourcesTest, NothingFoundKeepsTheProgramsTexts) {
    setenv("LANG", "fr_FR.UTF-8", 1);  // no library for it
    CLanguageResources language("Kelvane");
    EXPECT_EQ(language.GetLanguage(), "");
    EXPECT_EQ(language.GetLibraryFile(), "");
    EXPECT_EQ(GetCurrentResourceLibrary(), nullptr);
    unsetenv("LANG");
}

// English counts as a choice made without any file, so GetLanguage reports the code. When nothing
// is found, it stays empty.
TEST_F(LanguageResourcesTest, EnglishNeedsNoLibrary) {
    SetProcessCommandLineText("kelvane-engine LANGUAGE=eng");
    CLanguageResources language("Kelvane");
    EXPECT_EQ(language.GetLanguage(), "eng");
    EXPECT_EQ(language.GetLibraryFile(), "");
    EXPECT_EQ(GetCurrentResourceLibrary(), nullptr);
}

// The first object finds no language but still uses up the single choice. The second therefore
// ignores both sources that would now lead to DEU, and leaves the option in the command line.
TEST_F(LanguageResourcesTest, SecondObjectChoosesNothing) {
    WriteLibrary("Kelvane_DEU.DLL", "32037=gleich\n");
    { CLanguageResources first("Kelvane"); }
    SetProcessCommandLineText("kelvane-engine LANGUAGE=DEU");
    SetUserLanguage("DEU");
    CLanguageResources second("Kelvane");
    EXPECT_EQ(second.GetLanguage(), "");
    EXPECT_EQ(GetProcessCommandLineText(), "kelvane-engine LANGUAGE=DEU");
    EXPECT_EQ(LoadResourceString(32037), "equals");
}

// A null module name stands for the application's own name when the library's file name is built.
TEST_F(LanguageResourcesTest, DefaultModuleIsTheApplicationsName) {
    WriteLibrary(ApplicationName() + "_DEU.DLL", "32037=gleich\n");
    SetUserLanguage("DEU");
    CLanguageResources language(nullptr);
    EXPECT_EQ(language.GetLibraryFile(), ApplicationName() + "_DEU.DLL");
}

// Codes become part of a file name: only 1 to 8 letters are tried.
TEST_F(LanguageResourcesTest, CodesAreLetters) {
    // This folder makes "Kelvane_/x.DLL" a real file. As files for "de1" and the nine-letter code
    // exist too, their refusal must come from the check of the code and not from a missing
    // library.
    fs::create_directories(m_Folder / "Kelvane_");
    WriteLibrary("Kelvane_/x.DLL", "32037=x\n");
    WriteLibrary("Kelvane_de1.DLL", "32037=x\n");
    WriteLibrary("Kelvane_ABCDEFGH.DLL", "32037=x\n");
    WriteLibrary("Kelvane_ABCDEFGHI.DLL", "32037=x\n");
    CLanguageResources language("Kelvane");
    for (const char* refused : {"/x", "de1", "ABCDEFGHI", "", "d e"}) {
        EXPECT_FALSE(language.TryLanguage(refused)) << refused;
    }
    // Eight letters is the longest code accepted.
    EXPECT_TRUE(language.TryLanguage("ABCDEFGH"));
    EXPECT_TRUE(language.TryLanguage("ENU"));  // unloads the library it had
    EXPECT_EQ(GetCurrentResourceLibrary(), nullptr);
}

// The parser returns the code and shortens the line in place; without a code it leaves the line as
// it was. "LANGUAGEX" is a longer word, so the search goes on behind it, and "LANGUAGE= " has no
// code after the sign.
TEST(LanguageOption, FoundAndCutOut) {
    const struct {
        const char* line;
        const char* code;
        const char* rest;
    } cases[] = {
        {"engine LANGUAGE=DEU", "DEU", "engine "},
        {"engine Language  =\tfra -v", "fra", "engine  -v"},
        {"engine LANGUAGEX=1 language=ita", "ita", "engine LANGUAGEX=1 "},
        {"engine LANGUAGE -v", "", "engine LANGUAGE -v"},
        {"engine LANGUAGE= ", "", "engine LANGUAGE= "},
        {"engine", "", "engine"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(TakeLanguageOption(line), c.code) << c.line;
        EXPECT_EQ(line, c.rest) << c.line;
    }
    // The returned code is limited to 79 characters, but all 100 are removed from the line, so no
    // remainder is left as a stray argument.
    std::string longCode = "e LANGUAGE=" + std::string(100, 'a');
    EXPECT_EQ(TakeLanguageOption(longCode).size(), 79u);
    EXPECT_EQ(longCode, "e ");
}

}  // namespace
}  // namespace kelvane
