#pragma once
// The words of a command line that is run without a shell: words are separated by blanks and tabs,
// and a double quote starts or ends a stretch in which blanks belong to the word (the quotes
// themselves are dropped, so "" is an empty word). Nothing else is special: no variables, no
// globbing, no escapes, no redirection. An unclosed quote runs to the end of the line.
//
// A pure function; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

std::vector<std::string> ParseCommandWords(std::string_view commandLine);

}  // namespace kelvane
