/*
 * Splits a line in one pass with a three-state machine; a blank outside quotes or the end of the
 * line finishes a word.
 */
#include "platform/command_words_parser.h"

namespace kelvane {

std::vector<std::string> ParseCommandWords(std::string_view commandLine) {
    enum class Phase { Between, InWord, InQuotes };
    std::vector<std::string> words;
    std::string word;
    Phase phase = Phase::Between;
    for (const char c : commandLine) {
        if (c == '"') {
            // A closing quote leads to InWord, not Between, so a"b c"d gives the single word ab
            // cd, and an empty pair still counts as a word.
            phase = phase == Phase::InQuotes ? Phase::InWord : Phase::InQuotes;
        } else if ((c == ' ' || c == '\t') && phase != Phase::InQuotes) {
            if (phase == Phase::InWord) {
                words.push_back(std::move(word));
                word.clear();
            }
            phase = Phase::Between;
        } else {
            word += c;
            if (phase == Phase::Between) {
                phase = Phase::InWord;
            }
        }
    }
    if (phase != Phase::Between) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace kelvane
