/*
 * Checks the keyed stream cipher of a link and the challenge, reply and result frames of its
 * log-on. SetKey must come before Apply, which changes the buffer in place and moves the stream
 * on, so both ends have to process the same number of bytes in the same order. A built frame
 * starts with a byte counting the bytes after it, while the parsers expect the frame without that
 * byte.
 */
#include "foundation/link_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "foundation/link_frames.h"

namespace kelvane {
namespace {

// Two hexadecimal digits and the terminating NUL just fill the three-character buffer.
std::string Hex(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    char byte[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

// A set drops duplicates, so 256 distinct entries prove that no value is repeated.
TEST(LinkCipherTest, InitialPermutationIsAPermutationButNotTheIdentity) {
    const auto& permutation = CLinkCipher::InitialPermutation();
    EXPECT_EQ(std::set<int>(permutation.begin(), permutation.end()).size(), 256u);
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        identity = identity && permutation[i] == i;
    }
    EXPECT_FALSE(identity);
}

// With zeros as input, the output depends only on the key and the position. The second check
// covers bytes 284 to 299, the end of the buffer, so it also pins the stream past its first 256
// bytes.
TEST(LinkCipherTest, KnownAnswer) {
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    CLinkCipher cipher;
    cipher.SetKey(key);
    std::vector<std::uint8_t> stream(300, 0);
    cipher.Apply(stream.data(), stream.size());
    EXPECT_EQ(Hex(stream.data(), 16), "5f98897b119f967593e77e764d8e9425");
    EXPECT_EQ(Hex(stream.data() + 284, 16), "6f649f819f97266fbe61614dd0a3b3c9");
}

// 20000 bytes are applied once as a whole and once as 8192, 8192 and 3616. Equal results show that
// the state carries over between calls and does not restart with each piece.
TEST(LinkCipherTest, PiecesContinueOneStream) {
    std::uint8_t key[16] = {9, 8, 7};
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31);
    }
    CLinkCipher whole;
    whole.SetKey(key);
    std::vector<std::uint8_t> once = data;
    whole.Apply(once.data(), once.size());

    CLinkCipher pieces;
    pieces.SetKey(key);
    std::vector<std::uint8_t> split = data;
    for (std::size_t offset = 0; offset < split.size(); offset += 8192) {
        pieces.Apply(split.data() + offset, std::min<std::size_t>(8192, split.size() - offset));
    }
    EXPECT_EQ(once, split);

    // Deciphering is the same operation from the start of the stream. It needs a fresh object,
    // because the other two have already advanced by 20000 bytes.
    CLinkCipher back;
    back.SetKey(key);
    back.Apply(split.data(), split.size());
    EXPECT_EQ(split, data);
}

// Numbers go out low byte first, so port 0x01020304 is sent as 4, 3, 2, 1. Each string ends with a
// NUL that the leading count includes.
TEST(LinkFramesTest, LayoutsOnTheWire) {
    EXPECT_EQ(link::BuildChallenge("123"), (std::vector<std::uint8_t>{8, 1, 14, 0, 1, '1', '2', '3', 0}));
    EXPECT_EQ(link::BuildResult(110), (std::vector<std::uint8_t>{4, 1, 14, 0, 110}));

    link::ReplyFrame reply;
    reply.clientType = 2;
    reply.port = 0x01020304;
    reply.user = "u";
    reply.response = "ab";
    reply.computer = "c";
    reply.osUser = "o";
    const auto frame = link::BuildReply(reply);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame,
              (std::vector<std::uint8_t>{17, 1, 14, 2, 4, 3, 2, 1, 2, 'u', 0, 'a', 'b', 0, 'c', 0, 'o', 0}));

    const auto parsed = link::ParseReply({frame->begin() + 1, frame->end()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 0x01020304u);
    EXPECT_EQ(parsed->user, "u");
    EXPECT_EQ(parsed->response, "ab");
    EXPECT_EQ(parsed->osUser, "o");
}

// Each of the first three frames ends before its fixed part is complete; the reply has 7 of the 8
// bytes that precede its strings.
TEST(LinkFramesTest, ShortFramesAndUnterminatedStrings) {
    EXPECT_FALSE(link::ParseChallenge({1, 14, 0}));
    EXPECT_FALSE(link::ParseReply({1, 14, 2, 0, 0, 0, 0}));
    EXPECT_FALSE(link::ParseResult({1, 14}));
    // Strings end at the end of the frame when their NUL is missing.
    const auto reply = link::ParseReply({1, 12, 2, 0, 0, 0, 0, 2, 'b', 'o', 'b'});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->user, "bob");
    EXPECT_EQ(reply->response, "");
    EXPECT_EQ(reply->computer, "") << "revision 12 carries no names";
}

// One count byte limits a frame to 255 bytes plus itself. The fixed part takes 8, the user 5, the
// response 33 and the computer 201, together 247, which leaves 8 for osUser with its NUL. The
// computer name therefore survives whole.
TEST(LinkFramesTest, LongNamesAreShortenedToFitOneFrame) {
    link::ReplyFrame reply;
    reply.user = "user";
    reply.response = std::string(32, 'f');
    reply.computer = std::string(200, 'c');
    reply.osUser = std::string(200, 'o');
    const auto frame = link::BuildReply(reply);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 256u);
    EXPECT_EQ((*frame)[0], 255);
    const auto parsed = link::ParseReply({frame->begin() + 1, frame->end()});
    EXPECT_EQ(parsed->computer, std::string(200, 'c'));

    // The user name is not shortened: 8 fixed bytes and 251 for the name already exceed 255, so no
    // frame is built.
    reply.user = std::string(250, 'u');
    EXPECT_FALSE(link::BuildReply(reply));
}

}  // namespace
}  // namespace kelvane
