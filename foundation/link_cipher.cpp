/*
 * Turns a 16-byte key into a stream of bytes and combines it with the data in place. SetKey must
 * come first, and both ends must then process the same bytes in the same order, since each output
 * byte changes the state.
 */
#include "foundation/link_cipher.h"

#include <utility>

namespace kelvane {

const std::array<std::uint8_t, 256>& CLinkCipher::InitialPermutation() {
    // An odd multiplier makes i -> 167 i + 89 (mod 256) a bijection, and not the identity.
    static const std::array<std::uint8_t, 256> permutation = [] {
        std::array<std::uint8_t, 256> values{};
        for (unsigned i = 0; i < 256; ++i) {
            // The cast takes the value modulo 256: 0 gives 89, and 1 gives 256, stored as 0.
            values[i] = static_cast<std::uint8_t>(i * 167 + 89);
        }
        return values;
    }();
    return permutation;
}

void CLinkCipher::SetKey(const std::uint8_t key[kKeySize]) {
    m_State = InitialPermutation();
    std::uint8_t j = 0;
    for (unsigned p = 0; p < 256; ++p) {
        j = static_cast<std::uint8_t>(j + m_State[p] + key[p % kKeySize]);
        std::swap(m_State[p], m_State[j]);
    }
    m_I = 0;
    m_J = 0;
}

std::uint8_t CLinkCipher::NextByte() {
    // The 8-bit index wraps from 255 to 0, so it stays inside the table.
    ++m_I;
    m_J = static_cast<std::uint8_t>(m_J + m_State[m_I]);
    std::swap(m_State[m_I], m_State[m_J]);
    return m_State[static_cast<std::uint8_t>(m_State[m_I] + m_State[m_J])];
}

void CLinkCipher::Apply(std::uint8_t* data, std::size_t length) {
    for (std::size_t n = 0; n < length; ++n) {
        data[n] ^= NextByte();
    }
}

}  // namespace kelvane
