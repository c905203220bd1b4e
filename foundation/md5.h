#pragma once
// The MD5 message digest of RFC 1321. An object is reusable: every digest starts with Init().
// Not thread-safe; use one object per thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane {

class CMD5 {
  public:
    static constexpr std::size_t kDigestSize = 16;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    CMD5() { Init(); }

    void Init();
    // Hashes `length` bytes; any length, in any number of calls.
    void Update(const void* data, std::size_t length);
    // Pads, hashes the bit count and keeps the digest, readable through GetDigest().
    void Final();
    const Digest& GetDigest() const { return m_Digest; }

    // Init, Update over the text's bytes without its terminator, Final; copies the digest to `digest`.
    void DigestString(const char* text, std::uint8_t digest[kDigestSize]);

  private:
    void Transform(const std::uint8_t block[64]);

    std::array<std::uint32_t, 4> m_State{};
    std::array<std::uint32_t, 2> m_BitCount{};  // low word first
    std::array<std::uint8_t, 64> m_Block{};
    Digest m_Digest{};
};

}  // namespace kelvane
