/*
 * Computes MD5 over input that may arrive in pieces. Update gathers bytes in a 64-byte block and
 * runs Transform whenever it fills; the bit count records the message length and also tells how
 * full the block is between calls. Final sends the padding and the length through the same Update,
 * so the message ends on a block boundary, then writes the state out as the digest. Each new
 * message needs Init first, since Final does not reset the state.
 */
#include "foundation/md5.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The count must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. kShift stays between 4 and 23.
std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t count) {
    return (value << count) | (value >> (32 - count));
}

std::uint32_t LoadLittleEndian(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(std::uint32_t value, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

void CMD5::Init() {
    m_State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    m_BitCount = {0, 0};
}

void CMD5::Update(const void* data, std::size_t length) {
    const auto* input = static_cast<const std::uint8_t*>(data);
    // The bytes already waiting in m_Block, taken before the count moves on: after 70 bytes the
    // count is 560, 560 >> 3 is 70, and 70 & 63 gives 6.
    std::size_t used = (m_BitCount[0] >> 3) & 0x3F;
    const std::uint64_t bits = (static_cast<std::uint64_t>(m_BitCount[1]) << 32 | m_BitCount[0]) +
                               (static_cast<std::uint64_t>(length) << 3);
    m_BitCount = {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};

    while (length > 0) {
        const std::size_t take = std::min(length, 64 - used);
        std::memcpy(m_Block.data() + used, input, take);
        used += take;
        input += take;
        length -= take;
        if (used == 64) {
            Transform(m_Block.data());
            used = 0;
        }
    }
}

void CMD5::Final() {
    // The length is saved first, because the padding goes through Update too and would be counted.
    std::uint8_t count[8];
    StoreLittleEndian(m_BitCount[0], count);
    StoreLittleEndian(m_BitCount[1], count + 4);
    // Pad with 0x80 and zeros to 56 bytes past a block boundary, then the 64-bit bit count.
    const std::size_t used = (m_BitCount[0] >> 3) & 0x3F;
    // The 0x80 byte is needed even when 56 bytes are used, so the padding runs from 1 to 64 bytes.
    // With 3 used it is 53 (3 + 53 + 8 = 64); with 60 used it is 60, and the count ends a second
    // block (60 + 60 + 8 = 128).
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    std::uint8_t pad[64] = {0x80};
    Update(pad, padding);
    Update(count, sizeof count);
    for (int i = 0; i < 4; ++i) {
        StoreLittleEndian(m_State[i], m_Digest.data() + 4 * i);
    }
}

void CMD5::DigestString(const char* text, std::uint8_t digest[kDigestSize]) {
    Init();
    Update(text, std::strlen(text));
    Final();
    std::memcpy(digest, m_Digest.data(), kDigestSize);
}

void CMD5::Transform(const std::uint8_t block[64]) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = LoadLittleEndian(block + 4 * i);
    }
    std::uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
    // Each round uses all 16 words once, in its own order: step 17 takes word (85 + 1) % 16 = 6,
    // step 33 word (99 + 5) % 16 = 8, step 49 word 343 % 16 = 7.
    for (int step = 0; step < 64; ++step) {
        std::uint32_t mixed = 0;
        int index = 0;
        switch (step / 16) {
            case 0:
                mixed = (b & c) | (~b & d);
                index = step;
                break;
            case 1:
                mixed = (d & b) | (~d & c);
                index = (5 * step + 1) % 16;
                break;
            case 2:
                mixed = b ^ c ^ d;
                index = (3 * step + 5) % 16;
                break;
            default:
                mixed = c ^ (b | ~d);
                index = (7 * step) % 16;
                break;
        }
        const std::uint32_t next = b + RotateLeft(a + mixed + kSine[step] + words[index], kShift[step]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Added to the old state rather than replacing it, which chains this block to those before it.
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
}

}  // namespace kelvane
