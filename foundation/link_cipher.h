#pragma once
// One direction of the enciphered link: a stream cipher of the RC4 family whose state starts from
// the link's own fixed permutation instead of the identity. The state advances over every byte for
// the life of the connection, so pieces of any size continue one stream.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane {

class CLinkCipher {
  public:
    static constexpr std::size_t kKeySize = 16;

    // The permutation of 0..255 that keying starts from; both ends of a link share it.
    static const std::array<std::uint8_t, 256>& InitialPermutation();

    // Keys the state with a 16-byte key and resets both indices.
    void SetKey(const std::uint8_t key[kKeySize]);
    // Exclusive-or of `length` bytes with the next output bytes; enciphers and deciphers alike.
    void Apply(std::uint8_t* data, std::size_t length);
    // The next output byte.
    std::uint8_t NextByte();

  private:
    std::array<std::uint8_t, 256> m_State{};
    std::uint8_t m_I = 0;
    std::uint8_t m_J = 0;
};

}  // namespace kelvane
