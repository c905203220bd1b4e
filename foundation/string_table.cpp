#include "foundation/string_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/resource_library.h"

namespace kelvane {

namespace {

// What a conversion consumes: one '*' per starred width or precision, the length modifier and the
// conversion letter. Flags, widths and precisions may differ between a text and its translation.
struct Conversions {
    std::vector<std::string> ordered;  // printf conversions, in order
    std::vector<std::string> named;    // "#Name%s#" placeholders, sorted
};

// Parses a conversion after its '%'; answers its shape and how many characters it took, or an
// empty shape when the text there is no conversion.
std::string ConversionShape(std::string_view conversion, std::size_t& used) {
    std::string shape;
    std::size_t i = 0;
    while (i < conversion.size() && std::strchr("-+ #0", conversion[i]) != nullptr) {
        ++i;
    }
    auto number = [&] {
        if (i < conversion.size() && conversion[i] == '*') {
            shape += '*';
            ++i;
        }
        while (i < conversion.size() && conversion[i] >= '0' && conversion[i] <= '9') {
            ++i;
        }
    };
    number();
    if (i < conversion.size() && conversion[i] == '.') {
        ++i;
        number();
    }
    while (i < conversion.size() && std::strchr("hlLqjzt", conversion[i]) != nullptr) {
        shape += conversion[i++];
    }
    if (i >= conversion.size() || std::strchr("diouxXeEfFgGaAcspn", conversion[i]) == nullptr) {
        return {};
    }
    shape += conversion[i++];
    used = i;
    return shape;
}

// "#Name%conv#" at `text`, which starts at a '#'; empty when the text there is no placeholder.
std::string Placeholder(std::string_view text, std::size_t& used) {
    const auto close = text.find('#', 1);
    const auto percent = text.find('%', 1);
    if (close == std::string_view::npos || percent == std::string_view::npos || percent > close) {
        return {};
    }
    std::size_t conversionLength = 0;
    const std::string shape =
        ConversionShape(text.substr(percent + 1, close - percent - 1), conversionLength);
    if (shape.empty() || percent + 1 + conversionLength != close) {
        return {};
    }
    used = close + 1;
    return std::string(text.substr(0, percent + 1)) + shape;
}

Conversions ConversionsOf(std::string_view text) {
    Conversions found;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t used = 0;
        if (text.compare(i, 2, "%%") == 0 || text.compare(i, 2, "##") == 0) {
            i += 2;
        } else if (text[i] == '%' && !ConversionShape(text.substr(i + 1), used).empty()) {
            found.ordered.push_back(ConversionShape(text.substr(i + 1), used));
            i += 1 + used;
        } else if (text[i] == '#' && !Placeholder(text.substr(i), used).empty()) {
            found.named.push_back(Placeholder(text.substr(i), used));
            i += used;
        } else {
            ++i;
        }
    }
    std::sort(found.named.begin(), found.named.end());
    return found;
}

}  // namespace

bool SameConversions(const std::string& a, const std::string& b) {
    const Conversions first = ConversionsOf(a);
    const Conversions second = ConversionsOf(b);
    return first.ordered == second.ordered && first.named == second.named;
}

std::string LoadResourceString(UINT id) {
    const char* builtin = BuiltinResourceString(id);
    if (builtin == nullptr) {
        return {};
    }
    // A translation that would take other arguments than the program passes is not used: it
    // could read arguments that are not there.
    if (const auto library = GetCurrentResourceLibrary(); library != nullptr) {
        if (const std::string* text = library->Find(id); text != nullptr && SameConversions(*text, builtin)) {
            return *text;
        }
    }
    return builtin;
}

}  // namespace kelvane
