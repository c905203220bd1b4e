// The words of a command line that runs without a shell.

#include "platform/command_words_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

TEST(CommandWordsParserTest, BlanksSeparateAndDoubleQuotesGroup) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb  ", {"prog", "a", "b"}},
        {"\"/opt/my tools/prog\" \"a b\" c", {"/opt/my tools/prog", "a b", "c"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog pre\"fix suf\"fix", {"prog", "prefix suffix"}},
        {"prog \"unclosed rest", {"prog", "unclosed rest"}},
        // Nothing a shell would read means anything here.
        {"prog $HOME `id` a;b >out *", {"prog", "$HOME", "`id`", "a;b", ">out", "*"}},
        {"prog 'single quotes' stay", {"prog", "'single", "quotes'", "stay"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseCommandWords(c.line), c.words) << c.line;
    }
}

}  // namespace
}  // namespace kelvane
