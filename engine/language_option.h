#pragma once
// The option "LANGUAGE=<code>" of the command line: "LANGUAGE" in any letter case, then "=" with
// optional spaces around it, then the code (at most 79 characters). It may stand anywhere on the line,
// also split over several arguments ("LANGUAGE", "=", "de").

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// Takes the first such option out of `arguments` (argument 0, the program, is never looked at) and
// answers its code; `arguments` is left as it was when there is none.
std::optional<std::string> TakeLanguageOption(std::vector<std::string>& arguments);

}  // namespace kelvane
