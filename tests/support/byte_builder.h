#pragma once
// Builds the byte images that the archive, frame and packet tests compare against.

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane::test {

// Little-endian numbers and short texts, in the order they are added.
class ByteBuilder {
  public:
    ByteBuilder& Dword(DWORD value) {
        for (int shift = 0; shift < 32; shift += 8) {
            m_Bytes.push_back(static_cast<BYTE>(value >> shift));
        }
        return *this;
    }
    ByteBuilder& Word(WORD value) {
        m_Bytes.push_back(static_cast<BYTE>(value));
        m_Bytes.push_back(static_cast<BYTE>(value >> 8));
        return *this;
    }
    // A text below 255 bytes: its length as one byte, then the bytes.
    ByteBuilder& Text(const std::string& text) {
        m_Bytes.push_back(static_cast<BYTE>(text.size()));
        m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
        return *this;
    }
    ByteBuilder& Currency(DWORD status, DWORD high, DWORD low) {
        return Dword(status).Dword(high).Dword(low);
    }
    const std::vector<BYTE>& Bytes() const { return m_Bytes; }

  private:
    std::vector<BYTE> m_Bytes;
};

// The same as free functions on a vector.
std::vector<BYTE> Bytes(std::initializer_list<int> values);
void Append(std::vector<BYTE>& out, std::initializer_list<int> values);
void AppendText(std::vector<BYTE>& out, const std::string& text);
void AppendDWORD(std::vector<BYTE>& out, DWORD value);
// A string in the archive's short form (below 255 bytes).
void AppendShortString(std::vector<BYTE>& out, const std::string& text);

// `bytes` as lower-case hexadecimal digits, two a byte.
std::string Hex(const std::string& bytes);
// The bytes that pairs of hexadecimal digits stand for; a last odd digit is ignored.
std::string Unhex(const std::string& hex);

}  // namespace kelvane::test
