/*
 * Converts bytes to hexadecimal, decodes and encodes URL text, and compares or trims strings,
 * without any state shared between calls. The functions with an output parameter clear it before
 * they read the input, so the input must not be a view of that same string. The prefix test relies
 * on the case-blind comparison, and the URL decoder on the digit lookup, where -1 marks a
 * character that is no hexadecimal digit.
 */
#include "foundation/text_helpers.h"

#include <algorithm>
#include <cctype>

namespace kelvane {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void BytesToHexLower(std::string& text, const BYTE* bytes, std::size_t count) {
    text.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Dropping the zero makes the length vary, so the text cannot be turned back into bytes:
        // 0x01 0x23 and 0x12 0x03 both give "123".
        if (bytes[i] >= 0x10) {
            text += kLowerDigits[bytes[i] >> 4];
        }
        text += kLowerDigits[bytes[i] & 0x0F];
    }
}

void BytesToHex(std::string& text, const BYTE* bytes, std::size_t count) {
    text.clear();
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kUpperDigits[bytes[i] >> 4];
        text += kUpperDigits[bytes[i] & 0x0F];
    }
}

void UrlDecode(std::string_view text, std::string& decoded) {
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoded output is not scanned again, so
            // "%2541" ends as "%41".
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
}

void EncodeSpaces(std::string_view text, std::string& encoded) {
    encoded.clear();
    for (char c : text) {
        if (c == ' ') {
            encoded += "%20";
        } else {
            encoded += c;
        }
    }
}

void BackslashesToSlashes(std::string& text) {
    std::replace(text.begin(), text.end(), '\\', '/');
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts are needed because tolower is undefined for negative values other than EOF,
        // which a signed char above 0x7F would give.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::string TrimLeadingWhiteSpace(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

bool EqualInConstantTime(std::string_view a, std::string_view b) {
    // Unequal lengths must count by themselves: the loop reads missing bytes as 0, so a text and
    // the same text with a zero byte added would otherwise compare equal.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

}  // namespace kelvane
