#pragma once
// Hex and URL text forms. Nothing here throws; any thread may call.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace kelvane {

// Each byte as "%x": lower case, without leading zero (0x0A gives "a").
void BytesToHexLower(std::string& text, const BYTE* bytes, std::size_t count);

// Whether two texts are equal, in a time that depends only on their lengths, so that a peer guessing
// a secret learns nothing from how long a refusal takes.
bool EqualInConstantTime(std::string_view a, std::string_view b);

// Each byte as "%02X".
void BytesToHex(std::string& text, const BYTE* bytes, std::size_t count);

// '+' becomes a space and '%' with two hexadecimal digits the byte they give. A '%' not followed by
// two hexadecimal digits is copied as it stands; all else is copied.
void UrlDecode(std::string_view text, std::string& decoded);

// Each space becomes "%20"; nothing else changes.
void EncodeSpaces(std::string_view text, std::string& encoded);

// Each '\' becomes '/'.
void BackslashesToSlashes(std::string& text);

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
// ASCII letters in lower case.
std::string ToLowerAscii(std::string_view text);
// `text` without its leading spaces and tabs.
std::string TrimLeadingWhiteSpace(std::string_view text);

}  // namespace kelvane
