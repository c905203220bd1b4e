/*
 * Exercises four ways of building text that differ in how far they trust the format. FormatString
 * follows printf; FillPercentFields replaces only %s, %u and %%, and leaves other percent signs
 * alone. FormatChecked matches named placeholders with typed values and gives an empty text on a
 * mismatch, while FormatFromResource takes its format from the string table by id. Results go into
 * a caller's string or are returned, and several tests start with "stale" to prove that old
 * content is replaced.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(FormatTest, FormatStringProducesAnyLength) {
    std::string text;
    FormatString(text, "%s-%05d-%.2f", "x", 42, 1.5);
    EXPECT_EQ(text, "x-00042-1.50");
    std::string big(100000, 'z');
    FormatString(text, "[%s]", big.c_str());
    EXPECT_EQ(text.size(), big.size() + 2);
    // The star takes the width from the arguments, so 6 is the width and 7 the number.
    FormatString(text, "%*d", 6, 7);
    EXPECT_EQ(text, "     7");
}

// Short texts are formatted in one go, longer ones in two: the texts either side of that size come out
// whole and the same.
TEST(FormatTest, TextsAroundTheOnePassSizeComeOutWhole) {
    // The suffix adds two characters, so bodies of 510 and 511 give texts of 512 and 513.
    for (const std::size_t size : {0u, 1u, 510u, 511u, 512u, 513u, 4096u}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'a');
        std::string text = "stale";
        FormatString(text, "%s|%d", body.c_str(), 7);
        EXPECT_EQ(text, body + "|7");
    }
}

TEST(FillPercentFieldsTest, FillsTextsNumbersAndPercentsOnly) {
    struct Case {
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%s:%u", "host:8080"},
        {"%s and %s", "host and other"},
        {"%s, %s, %s", "host, other, other"},  // a short list gives its last value again
        {"%u/%u", "8080/8080"},
        {"100%%", "100%"},
        {"%%s", "%s"},
        {"%d %x %n %", "%d %x %n %"},  // never a printf conversion
        {"%", "%"},
        {"end%s", "endhost"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillPercentFields(c.format, {"host", "other"}, {8080}), c.expected) << c.format;
    }
    // With no values %s and %u stay as written, but %% still shrinks to one percent sign.
    EXPECT_EQ(FillPercentFields("[%s|%u|%%]", {}), "[%s|%u|%]");  // a field with no values stays
}

TEST(FormatCheckedTest, PlaceholdersTakeTheirValuesByName) {
    std::string text;
    // Between the # signs the name runs up to the percent sign and the conversion follows it, so
    // #UserName%s# asks for "UserName" as text.
    FormatChecked(text, "Account #UserName%s# at #Profile%s# #AutoConnect%s#",
                  {{"UserName", std::string("ann")},
                   {"Profile", std::string("ISP")},
                   {"AutoConnect", std::string("on")}});
    EXPECT_EQ(text, "Account ann at ISP on");
    // Values are found by name, so the order of the pairs does not matter.
    FormatChecked(text, "from #time1%s# to #time2%s#",
                  {{"time2", std::string("9:00")}, {"time1", std::string("8:00")}});
    EXPECT_EQ(text, "from 8:00 to 9:00");
    // A double ## stands for one literal #. 2.25 lies exactly halfway between two one-digit
    // results and is printed as 2.2, the even neighbour.
    FormatChecked(text, "#n%04X# ## #d%d# #f%.1f# #c%c# #u%lu#",
                  {{"n", 0xBEEFu}, {"d", -5}, {"f", 2.25}, {"c", 'k'}, {"u", 7u}});
    EXPECT_EQ(text, "BEEF # -5 2.2 k 7");
    // A placeholder without a value becomes empty and the rest of the text survives.
    FormatChecked(text, "only #a%s# given, #b%s# not", {{"a", std::string("A")}});
    EXPECT_EQ(text, "only A given,  not");
}

TEST(FormatCheckedTest, MismatchesGiveAnEmptyText) {
    struct Case {
        const char* format;
        const char* why;
    } cases[] = {
        {"#x%s# and #y%s#", "pair for a name that is no placeholder"},
        {"#name%p#", "conversion not listed"},
        {"#name%n#", "conversion not listed"},
        {"#name%*d#", "width from the arguments"},
        {"#name%s", "placeholder not closed"},
        {"#%s#", "placeholder without name"},
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        FormatChecked(text, c.format, {{"name", std::string("v")}, {"z", std::string("w")}});
        EXPECT_EQ(text, "") << c.why;
    }
    std::string text = "stale";
    // The value's type must suit the conversion: passing an integer to a real %s would make printf
    // read it as a pointer.
    FormatChecked(text, "#name%s#", {{"name", 5}});
    EXPECT_EQ(text, "") << "a number for %s";
    // One character over the limit is refused outright, not cut short.
    FormatChecked(text, std::string(kMaxCheckedFormatLength + 1, 'a'), {});
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

TEST(FormatFromResourceTest, FormatsTheStringTableText) {
    std::string text = "stale";
    FormatFromResource(text, 32002, {});
    EXPECT_EQ(text, "Client IP number");
    // An unknown id must clear the text left by the call before it.
    FormatFromResource(text, 1, {});
    EXPECT_EQ(text, "") << "an id the program does not know";
}

}  // namespace
}  // namespace kelvane
