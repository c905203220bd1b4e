/*
 * Runs CMD5 through both of its call patterns: the streaming one, Init, then any number of Update
 * calls, then Final before GetDigest, and the one-call DigestString. Digests are compared as text
 * made by the local Hex helper, and DigestOf wraps the streaming calls for a whole string. The
 * last test covers the two shared hex formatters, which differ in how they print small bytes.
 */
#include "foundation/md5.h"

#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvane {
namespace {

std::string Hex(const CMD5::Digest& digest) {
    std::string text;
    // Two hex digits and the terminating NUL.
    char byte[3];
    for (auto b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

std::string DigestOf(const std::string& text) {
    CMD5 md5;
    md5.Init();
    md5.Update(text.data(), text.size());
    md5.Final();
    return Hex(md5.GetDigest());
}

TEST(MD5Test, RfcTestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_EQ(DigestOf(text), digest) << '"' << text << '"';
    }
}

// MD5 pads with one 0x80 byte and an 8-byte length, in blocks of 64. 55 bytes just fit (55 + 1 + 8
// = 64), while 56 push the length into a second block.
TEST(MD5Test, PaddingBoundaries) {
    // Digests of 'a' repeated, taken from an independent implementation.
    const std::pair<std::size_t, std::string> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& [length, digest] : cases) {
        EXPECT_EQ(DigestOf(std::string(length, 'a')), digest) << length;
    }
}

TEST(MD5Test, PiecesOfAnySizeGiveTheSameDigest) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Truncation to char makes the values wrap; since 7 is odd, 256 steps pass through every
        // byte value, zero included.
        text += static_cast<char>(i * 7);
    }
    const std::string whole = DigestOf(text);
    // Sizes around the 64-byte block: 63 and 65 drift across block borders, and 999 leaves a last
    // piece of one byte.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 999u}) {
        CMD5 md5;
        md5.Init();
        for (std::size_t offset = 0; offset < text.size(); offset += piece) {
            md5.Update(text.data() + offset, std::min(piece, text.size() - offset));
        }
        md5.Final();
        EXPECT_EQ(Hex(md5.GetDigest()), whole) << piece;
    }
}

// No Init comes between the calls, so the second digest matches the empty message only if nothing
// of "abc" is carried over.
TEST(MD5Test, DigestStringCallsAreIndependent) {
    CMD5 md5;
    CMD5::Digest first{};
    CMD5::Digest second{};
    md5.DigestString("abc", first.data());
    md5.DigestString("", second.data());
    EXPECT_EQ(Hex(first), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(second), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Test, HexFormsOfADigest) {
    CMD5 md5;
    CMD5::Digest digest{};
    md5.DigestString("abc", digest.data());
    std::string lower;
    // The second byte of this digest is 01, so the lower-case form has 31 characters and the
    // upper-case form 32. Text from BytesToHexLower therefore cannot be split back into bytes by
    // pairs.
    BytesToHexLower(lower, digest.data(), digest.size());
    EXPECT_EQ(lower, "90150983cd24fb0d6963f7d28e17f72") << "the byte 01 prints as one digit";
    std::string upper;
    BytesToHex(upper, digest.data(), digest.size());
    EXPECT_EQ(upper, "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
}  // namespace kelvane
