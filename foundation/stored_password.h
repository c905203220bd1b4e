#pragma once
// The two reversible encodings of secrets kept in the registry.
//
// ScrambleString masks each byte with a fixed cycle of 256 bytes; applying it twice gives the text
// back. Every mask byte has its high bit set, so a scrambled ASCII text never holds a zero byte and
// survives being stored as a registry string.
//
// The stored-password form is 80 upper-case hexadecimal digits of a 40-byte block: the length
// (0 to 37), the text, filler, and at offset 39 a seed byte. Bytes 0 to 38 are masked with the
// successive low bytes of a generator seeded with that byte (state * 214013 + 2531011, output
// (state >> 16) & 0x7FFF), private to these functions, so a form decodes the same in every process
// and thread. These encodings hide a secret from a casual look; they are not encryption.
//
// Any thread may call these functions; none throws.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

void ScrambleString(std::string& text);

// The longest text the stored form holds.
inline constexpr std::size_t kMaxStoredPasswordLength = 37;

// Replaces `text` with its 80-digit stored form; the seed is the low byte of the tick count. A text
// longer than kMaxStoredPasswordLength cannot be stored: the answer is false and `text` is emptied, so
// that a careless caller never stores it in the clear. Callers refuse such a password where it is set.
[[nodiscard]] bool EncodeStoredPassword(std::string& text);

// Replaces a text of exactly 80 hexadecimal digits with the text it encodes; any other text is left
// as it is (a value stored before the encoding was used). A form whose length byte cannot be right
// gives an empty text, a diagnostic line and the answer false; every other text answers true.
bool DecodeStoredPassword(std::string& text);

// The private generator of the stored form, for the encoder, the decoder and their tests.
class StoredPasswordGenerator {
  public:
    explicit StoredPasswordGenerator(DWORD seed) : state_(seed) {}
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

  private:
    DWORD state_;
};

}  // namespace kelvane
