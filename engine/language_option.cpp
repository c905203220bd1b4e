/*
 * Finds the first complete language option, joins its pieces when they are split, and erases
 * exactly the arguments it used before returning the code.
 */
#include "engine/language_option.h"

#include <strings.h>

namespace kelvane {

namespace {

constexpr std::string_view kOption = "LANGUAGE";
constexpr std::size_t kMaximumCode = 79;

}  // namespace

std::optional<std::string> TakeLanguageOption(std::vector<std::string>& arguments) {
    for (std::size_t first = 1; first < arguments.size(); ++first) {
        const std::string& start = arguments[first];
        // The length test comes first, so shorter arguments are passed over without a comparison.
        // A longer word such as "LANGUAGES=de" passes here but leaves "S=de", which fails the test
        // for "=" below.
        if (start.size() < kOption.size() ||
            strncasecmp(start.c_str(), kOption.data(), kOption.size()) != 0) {
            continue;
        }
        // Gather the text after "LANGUAGE" over the following arguments until the code is complete.
        std::string rest = start.substr(kOption.size());
        // Index of the last argument used. For {"prog", "language", "=", "de"} it moves from 1 to
        // 2 for the "=" and to 3 for "de", so arguments 1 to 3 are erased.
        std::size_t last = first;
        bool sawEquals = false;
        for (;;) {
            if (!sawEquals) {
                if (rest.empty() && last + 1 < arguments.size() && arguments[last + 1].starts_with('=')) {
                    rest = arguments[++last];
                }
                if (!rest.starts_with('=')) {
                    break;
                }
                sawEquals = true;
                rest.erase(0, 1);
            }
            if (rest.empty() && last + 1 < arguments.size()) {
                rest = arguments[++last];
            }
            break;
        }
        // An incomplete option stays in the list and the search goes on behind it.
        if (!sawEquals || rest.empty()) {
            continue;
        }
        // A longer code is cut to the maximum, yet its argument is removed whole.
        std::string code = rest.substr(0, std::min(rest.size(), kMaximumCode));
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(first),
                        arguments.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        return code;
    }
    return std::nullopt;
}

}  // namespace kelvane
