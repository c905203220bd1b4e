/*
 * Checks that numbered texts are parsed from a string, that the current library can be swapped,
 * and that the user's language is derived from the locale variables.
 */
#include "platform/resource_library.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/user_locale.h"

namespace kelvane {
namespace {

// Both line endings are accepted. Comments, blank lines and lines without a usable number or
// separator are skipped without failing the whole text.
TEST(ResourceLibrary, ReadsEntriesAndSkipsTheRest) {
    const auto library = ResourceLibrary::FromText(
        "# German texts\r\n"
        "32037=gleich\r\n"
        "; comment\n"
        "\n"
        "32040=enth\xC3\xA4lt\n"
        "32041=two\\nlines\\tand a \\\\ backslash\n"
        "32042=\n"
        "abc=not an id\n"
        "32043 no separator\n"
        "99999999999=too large\n");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(*library->Find(32037), "gleich");
    EXPECT_EQ(*library->Find(32040), "enth\xC3\xA4lt");
    EXPECT_EQ(*library->Find(32041), "two\nlines\tand a \\ backslash");
    // An entry with no text is found and empty, whereas an unknown id gives a null pointer.
    EXPECT_EQ(*library->Find(32042), "");
    EXPECT_EQ(library->Find(32043), nullptr);
    EXPECT_EQ(library->Find(1), nullptr);
    EXPECT_EQ(ResourceLibrary::Load("/nonexistent/Kelvane_DEU.DLL"), nullptr);
}

TEST(ResourceLibrary, CurrentModuleIsSwapped) {
    const auto library = ResourceLibrary::FromText("1=one\n");
    EXPECT_EQ(SetCurrentResourceLibrary(library), nullptr);
    EXPECT_EQ(GetCurrentResourceLibrary(), library);
    // Each set returns the library it replaces. Setting null at the end leaves none current for
    // later tests.
    EXPECT_EQ(SetCurrentResourceLibrary(nullptr), library);
    EXPECT_EQ(GetCurrentResourceLibrary(), nullptr);
}

TEST(UserLocale, AbbreviatedLanguageNames) {
    const struct {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", "DEU"}, {nullptr, "de_AT@euro", "DEU"}, {nullptr, "en_GB.UTF-8", "ENU"},
        {"fr_CA", "de_DE", "FRA"},       {nullptr, "C.UTF-8", "ENU"},    {nullptr, "POSIX", "ENU"},
        {nullptr, "xx_YY", ""},          {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        // Cleared in each round so that only the variables of the case count. With LC_ALL "fr_CA"
        // and LANG "de_DE" the result is FRA, as LC_ALL wins.
        unsetenv("LC_MESSAGES");
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        EXPECT_EQ(UserLanguageAbbreviation(), c.expected) << (c.lang ? c.lang : "no LANG");
    }
    unsetenv("LC_ALL");
    unsetenv("LANG");
}

}  // namespace
}  // namespace kelvane
