#pragma once
// printf-style formatting into std::string, and the named-placeholder formatter of translatable texts.
// Nothing here throws; any thread may call. A text from outside is passed as a "%s" argument, never
// as the format.

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/win_types.h"

namespace kelvane {

// The printf conventions; the result may be of any length.
void FormatV(std::string& text, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void FormatString(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One named value for FormatChecked.
using FormatValue = std::variant<std::int32_t, std::uint32_t, double, char, std::string>;
struct FormatPair {
    std::string_view name;
    FormatValue value;
};

// Limits of FormatChecked: longer formats, or formats with more placeholders, give an empty text.
inline constexpr std::size_t kMaxCheckedFormatLength = 4096;
inline constexpr std::size_t kMaxCheckedPlaceholders = 32;

// Formats a text whose placeholders are written "#Name%conv#" ("##" stands for one '#'), so that a
// translation may reorder its values: "Account #UserName%s# at #Profile%s#" with the pairs
// {"UserName", user}, {"Profile", profile}. A conversion ends in e, E, f, g, G (a number), d, u, x,
// X (a 32-bit integer), c (a character) or s (a text, which must be a string value); flags, width
// and precision may come before it. Each placeholder takes the value of the pair with its name
// (names compare exactly); a placeholder without a pair stands for nothing. The result is empty when
// a pair names no placeholder, a conversion is not one of those, a value does not suit its
// conversion, or the format is malformed or beyond the limits above.
void FormatChecked(std::string& text, std::string_view format, std::initializer_list<FormatPair> pairs);

// FormatChecked with the format text of string-table entry `id` in the current language.
void FormatFromResource(std::string& text, UINT id, std::initializer_list<FormatPair> pairs);

// A text from the registry or the string table that is never used as a printf format: each "%s"
// takes the next of `texts` and each "%u" the next of `numbers` (a list that runs short gives its last
// value again; with an empty list the field stays as written), "%%" is one '%', and every other
// character, other conversions included, stays as written.
std::string FillPercentFields(std::string_view format, std::initializer_list<std::string_view> texts,
                              std::initializer_list<unsigned> numbers = {});

}  // namespace kelvane
