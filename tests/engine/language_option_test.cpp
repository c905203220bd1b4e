/*
 * Sends a table of command lines through TakeLanguageOption and checks both the code it returns
 * and the arguments it leaves in the vector.
 */
#include "engine/language_option.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(LanguageOptionTest, TakesTheOptionOutWhereverItStands) {
    using Args = std::vector<std::string>;
    struct Case {
        Args in;
        std::optional<std::string> code;
        Args out;
    };
    // The option may be spread over three arguments. Without a value, or as the very first
    // argument, it is left alone, and a value of 100 letters comes back cut to 79.
    const Case cases[] = {
        {{"engine", "LANGUAGE=DEU", "-v"}, "DEU", {"engine", "-v"}},
        {{"engine", "-v", "language=fr"}, "fr", {"engine", "-v"}},
        {{"engine", "LANGUAGE", "=", "de", "-i"}, "de", {"engine", "-i"}},
        {{"engine", "LANGUAGE=", "de"}, "de", {"engine"}},
        {{"engine", "Language", "=de"}, "de", {"engine"}},
        {{"engine", "-v"}, std::nullopt, {"engine", "-v"}},
        {{"engine", "LANGUAGE"}, std::nullopt, {"engine", "LANGUAGE"}},
        {{"LANGUAGE=xx"}, std::nullopt, {"LANGUAGE=xx"}},
        {{"engine", "LANGUAGE=" + std::string(100, 'a')}, std::string(79, 'a'), {"engine"}},
    };
    for (const auto& c : cases) {
        Args args = c.in;
        EXPECT_EQ(TakeLanguageOption(args), c.code) << c.in.back();
        EXPECT_EQ(args, c.out) << c.in.back();
    }
}

}  // namespace
}  // namespace kelvane
