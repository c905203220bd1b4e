/*
 * Turns numbers and texts into the byte images that tests expect, and bytes into hexadecimal and
 * back. The append functions add at the end of the caller's vector, so the order of calls is the
 * order of the bytes.
 */
#include "tests/support/byte_builder.h"

namespace kelvane::test {

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    Append(out, values);
    return out;
}

void Append(std::vector<BYTE>& out, std::initializer_list<int> values) {
    for (int v : values) {
        out.push_back(static_cast<BYTE>(v));
    }
}

void AppendText(std::vector<BYTE>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void AppendDWORD(std::vector<BYTE>& out, DWORD value) {
    // Lowest byte first: 0x11223344 becomes 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<BYTE>(value >> shift));
    }
}

void AppendShortString(std::vector<BYTE>& out, const std::string& text) {
    out.push_back(static_cast<BYTE>(text.size()));
    AppendText(out, text);
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // Unsigned, so that a byte from 0x80 up cannot become a negative index.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0xF];
    }
    return text;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    // Stops before an unpaired digit: "abc" gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace kelvane::test
