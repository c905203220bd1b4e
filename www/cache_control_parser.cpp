/*
 * Splits the header value at commas and compares each directive's name, without its argument and
 * surrounding blanks, with a short list. The first match ends the search.
 */
#include "www/cache_control_parser.h"

#include <strings.h>

#include <array>
#include <string>

namespace kelvane {

namespace {

constexpr std::array<std::string_view, 2> kForbidding = {"no-store", "private"};

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsForbidding(std::string_view directive) {
    // For ' Private="x"' this gives "Private". Without '=' the whole directive is the name.
    const std::string name(Trimmed(directive.substr(0, directive.find('='))));
    for (std::string_view forbidding : kForbidding) {
        // Equal sizes are required, because strncasecmp alone would also accept a mere prefix,
        // even an empty name.
        if (name.size() == forbidding.size() &&
            strncasecmp(name.c_str(), forbidding.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CacheControlForbidsStoring(std::string_view value) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (IsForbidding(value.substr(0, comma))) {
            return true;
        }
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
    return false;
}

}  // namespace kelvane
