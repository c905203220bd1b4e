/*
 * Lists a key's subkeys with the numbered ones in numeric order. Names within the length limit are
 * split in two: those made of the prefix and a number are sorted by that number, and the rest
 * follow in the order they came. With the prefix "Item", the names Item10, Item2 and Other come
 * out as Item2, Item10, Other.
 */
#include "foundation/numbered_subkeys.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "foundation/config_store.h"
#include "platform/registry.h"

namespace kelvane {

namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

// The number after `prefix`, when the rest of the name is digits only and fits in 64 bits.
std::optional<std::uint64_t> NumberAfter(std::string_view name, std::string_view prefix) {
    // The bare prefix carries no number, so it goes with the other names.
    if (!StartsWithIgnoringCase(name, prefix) || name.size() == prefix.size()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so that nothing wraps: after 1844674407370955161 a digit 5
        // gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (number > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace

std::vector<std::string> SubkeysInNumberOrder(const std::string& keyPath, const std::string& prefix,
                                              std::size_t maxNameLength) {
    std::vector<std::pair<std::uint64_t, std::string>> numbered;
    std::vector<std::string> others;
    for (const std::string& name : ConfigSubkeyNames(keyPath.c_str())) {
        if (name.size() > maxNameLength) {
            continue;
        }
        if (const auto number = NumberAfter(name, prefix)) {
            numbered.emplace_back(*number, name);
        } else {
            others.push_back(name);
        }
    }
    // Stable, because names such as Item1 and Item01 share the number 1 and must keep the order
    // they came in.
    std::ranges::stable_sort(numbered, {}, &std::pair<std::uint64_t, std::string>::first);
    std::vector<std::string> names;
    names.reserve(numbered.size() + others.size());
    for (auto& [number, numberedName] : numbered) {
        names.push_back(std::move(numberedName));
    }
    std::ranges::move(others, std::back_inserter(names));
    return names;
}

}  // namespace kelvane
