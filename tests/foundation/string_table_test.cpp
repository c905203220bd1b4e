/*
 * Checks how program texts are found by number, how a library replaces them, and how
 * CResourceStringTables offers them by index. LoadResourceString takes the library's text only if
 * the program has a text of that number and SameConversions finds that both take the same
 * arguments; otherwise the program's own text stands. The tables keep copies from their first use,
 * so the library that is current at that moment decides their content.
 */
#include "foundation/string_table.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/resource_string_tables.h"
#include "platform/resource_library.h"

namespace kelvane {
namespace {

// Makes a library current for the life of the object.
class CurrentLibrary {
  public:
    // The text holds one entry per line, as number=text.
    explicit CurrentLibrary(const std::string& text) {
        SetCurrentResourceLibrary(ResourceLibrary::FromText(text));
    }
    // Sets no library instead of restoring an earlier one, so these objects must not be nested.
    ~CurrentLibrary() { SetCurrentResourceLibrary(nullptr); }
};

TEST(StringTable, ProgramTexts) {
    EXPECT_EQ(LoadResourceString(32037), "equals");
    EXPECT_EQ(LoadResourceString(32180), "IP Protocol Number");
    EXPECT_EQ(LoadResourceString(32119), "Purge history database");
    // A number the program does not know gives an empty text, not an error.
    EXPECT_EQ(LoadResourceString(1), "");
}

TEST(StringTable, LibraryTextsReplaceTheProgramsWhenTheyFit) {
    CurrentLibrary library(
        "32037=gleich\n"
        "32040=enth\xC3\xA4lt %s\n"  // takes an argument that the program's text does not
        "32052=Relative Effizienz (%)\n"
        "1=unknown to the program\n");
    EXPECT_EQ(LoadResourceString(32037), "gleich");
    // The translation asks for a %s argument that callers of this text do not pass, so it is
    // rejected and the program's text is kept.
    EXPECT_EQ(LoadResourceString(32040), "contains");
    // The "%)" is not a conversion, so this text counts as taking no arguments and is accepted.
    EXPECT_EQ(LoadResourceString(32052), "Relative Effizienz (%)");
    EXPECT_EQ(LoadResourceString(32038), "greater than");  // not translated
    // The library has an entry for 1, but the program has no text of that number to compare it
    // with, so the result stays empty.
    EXPECT_EQ(LoadResourceString(1), "");
}

TEST(StringTable, ConversionsCompared) {
    // Unnamed conversions must agree in type and order, because arguments are passed by position.
    // Those written as #name%s# are matched by name and may change places, but name and type must
    // still agree.
    const struct {
        const char* builtin;
        const char* translated;
        bool same;
    } cases[] = {
        {"plain", "schlicht", true},
        {"%s took %u ms", "%s brauchte %u ms", true},
        {"%s took %u ms", "%u ms for %s", false},  // order matters without names
        {"%s took %u ms", "%s took ms", false},
        {"%s took %u ms", "%s took %lu ms", false},
        {"%5u items", "%u Teile", true},  // width is free
        {"%*d", "%d", false},             // a starred width takes an argument
        {"100%% done", "100%% fertig", true},
        {"100%% done", "fertig: 100%", true},  // a lone '%' converts nothing
        {"100%% done", "100% fertig", false},  // "% f" is a conversion
        {"from #time1%s# to #time2%s#", "bis #time2%s# von #time1%s#", true},
        {"from #time1%s# to #time2%s#", "von #time1%s# bis #time2%u#", false},
        {"Account #UserName%s#", "Konto #User%s#", false},
        {"Order ##1 %s", "Auftrag ##1 %s", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameConversions(c.builtin, c.translated), c.same) << c.builtin << " / " << c.translated;
    }
}

TEST(ResourceStringTables, ProgramTextsByIndex) {
    CResourceStringTables tables;
    // An index is an offset from the first number of its range: action 0 is text 32104, so action
    // 15 is 32119, the purge text checked above.
    EXPECT_EQ(tables.GetVariableName(35), "IP Protocol Number");
    EXPECT_EQ(tables.GetVariableName(0), "Client IP number");
    EXPECT_EQ(tables.GetVariableName(34), "Server IP address");
    EXPECT_EQ(tables.GetOperatorName(0), "equals");
    EXPECT_EQ(tables.GetOperatorName(8), "is FALSE");
    EXPECT_EQ(tables.GetCacheFieldName(0), "URL");
    EXPECT_EQ(tables.GetCacheFieldName(8), "Time since last modified (hrs)");
    EXPECT_EQ(tables.GetActionName(0), "Do Nothing");
    EXPECT_EQ(tables.GetActionName(15), "Purge history database");
    // Outside the ranges: an empty text, never a read past the table.
    EXPECT_EQ(tables.GetVariableName(36), "");
    // The ranges hold 36 variables, 9 operators, 9 cache fields and 16 actions, so each index
    // tried here is the first one past its end.
    EXPECT_EQ(tables.GetOperatorName(9), "");
    EXPECT_EQ(tables.GetCacheFieldName(9), "");
    EXPECT_EQ(tables.GetActionName(16), "");
    EXPECT_EQ(theResourceStringTables.GetVariableName(35), "IP Protocol Number");
}

TEST(ResourceStringTables, LoadedOnceFromTheModuleCurrentAtFirstUse) {
    // Construction loads nothing: no library is current yet, but the first lookup inside the block
    // still returns the translated text.
    CResourceStringTables tables;
    {
        CurrentLibrary library("32037=gleich\n32104=" + std::string(300, 'x') + "\n");
        EXPECT_EQ(tables.GetOperatorName(0), "gleich");
    }
    EXPECT_EQ(tables.GetOperatorName(0), "gleich");  // kept after the library went
    // Action names are asked for only now, with the library gone, and still come from it: the
    // first operator lookup filled this table as well. The 300 characters were cut to 200 on
    // loading.
    EXPECT_EQ(tables.GetActionName(0), std::string(200, 'x'));
}

}  // namespace
}  // namespace kelvane
