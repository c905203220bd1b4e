/*
 * Tests CPacketBuffer, which holds one received message and the reply being built for it, each at
 * most 512 bytes with an 8-byte header. AppendReceived collects pieces until the announced length
 * is there or is found invalid. Reads then walk the body from byte 8, while writes append to the
 * reply and keep its length word current. Reset makes the buffer ready for another message. The
 * helpers build a stream (Message), feed it in one piece (Received) and copy out the reply bytes
 * (Reply).
 */
#include "foundation/packet_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using Receive = CPacketBuffer::Receive;

// A message of `total` bytes (as announced by its length word) with the given header and a body of
// counting bytes; `size` may differ from `total` to build streams with extra or missing bytes.
std::vector<BYTE> Message(WORD total, std::size_t size, WORD flags = 0, WORD command = 260) {
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Neighbouring bytes differ, so a lost or shifted byte shows up in a comparison.
        bytes[i] = static_cast<BYTE>(i * 7 + 1);
    }
    // Four words, high byte first: total length, flags, request id (fixed at 0x1234) and command.
    // They overwrite the first counting bytes.
    const BYTE header[8] = {static_cast<BYTE>(total >> 8),
                            static_cast<BYTE>(total),
                            static_cast<BYTE>(flags >> 8),
                            static_cast<BYTE>(flags),
                            0x12,
                            0x34,
                            static_cast<BYTE>(command >> 8),
                            static_cast<BYTE>(command)};
    std::memcpy(bytes.data(), header, std::min<std::size_t>(8, size));
    return bytes;
}

CPacketBuffer Received(const std::vector<BYTE>& bytes) {
    CPacketBuffer buffer;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the caller still gets the buffer.
    EXPECT_EQ(buffer.AppendReceived(bytes.data(), bytes.size()), Receive::Complete);
    return buffer;
}

std::vector<BYTE> Reply(const CPacketBuffer& buffer) {
    return {buffer.GetReplyData(), buffer.GetReplyData() + buffer.GetReplyLength()};
}

TEST(PacketBuffer, ResetBufferHasAnEmptyReply) {
    CPacketBuffer buffer;
    EXPECT_EQ(buffer.GetReceivedLength(), 0);
    // Even an empty reply counts its own header, so the length word is 8.
    EXPECT_EQ(Reply(buffer), (std::vector<BYTE>{0, 8, 0, 0, 0, 0, 0, 0}));
}

// Every total, cut into pieces of every size: good totals complete exactly at their last byte and
// hold exactly their bytes; totals below the header or above the buffer are a protocol error as
// soon as the length word is known, however the bytes arrive.
TEST(PacketBuffer, TotalsInPiecesOfEverySize) {
    struct Case {
        WORD total;
        bool valid;
    };
    const Case cases[] = {{0, false},  {1, false},   {7, false},    {8, true},
                          {512, true}, {513, false}, {65535, false}};
    for (const Case& c : cases) {
        // Valid streams carry 5 bytes too many, so pieces can run past the end of the message.
        // Invalid ones have 600 bytes, more than the buffer holds, so single pieces can be larger
        // than the buffer as well.
        const std::size_t streamSize = c.valid ? c.total + 5u : 600u;
        const std::vector<BYTE> stream = Message(c.total, streamSize);
        for (std::size_t piece = 1; piece <= streamSize; ++piece) {
            SCOPED_TRACE("total " + std::to_string(c.total) + ", pieces of " + std::to_string(piece));
            CPacketBuffer buffer;
            Receive last = Receive::Incomplete;
            std::size_t fed = 0;
            while (fed < streamSize && last == Receive::Incomplete) {
                const std::size_t n = std::min(piece, streamSize - fed);
                last = buffer.AppendReceived(stream.data() + fed, n);
                fed += n;
            }
            if (c.valid) {
                ASSERT_EQ(last, Receive::Complete);
                // The message completes in the piece that holds its last byte, so the bytes fed
                // are the total rounded up to whole pieces. Total 8 in pieces of 3 gives (8 + 2) /
                // 3 * 3 = 9; in pieces of 7 it gives 14, capped at the 13 bytes of the stream.
                EXPECT_EQ(fed, std::min(streamSize, (c.total + piece - 1) / piece * piece));
                EXPECT_EQ(buffer.GetReceivedLength(), c.total);
                EXPECT_EQ(std::memcmp(buffer.GetReceivedData(), stream.data(), c.total), 0);
            } else {
                ASSERT_EQ(last, Receive::ProtocolError);
                // The length word takes two bytes: single bytes need two calls to complete it,
                // while any larger piece has it at once.
                EXPECT_EQ(fed, piece == 1 ? 2u : piece);
            }
            // The outcome sticks until Reset.
            EXPECT_EQ(buffer.AppendReceived(stream.data(), 1), last);
        }
    }
}

TEST(PacketBuffer, FirstPieceOfOneByteIsKept) {
    const std::vector<BYTE> message = Message(20, 20);
    CPacketBuffer buffer;
    // One byte is only half of the length word, so the total is still unknown and the byte must be
    // kept for the next call.
    EXPECT_EQ(buffer.AppendReceived(message.data(), 1), Receive::Incomplete);
    EXPECT_EQ(buffer.GetReceivedLength(), 1);
    EXPECT_EQ(buffer.AppendReceived(message.data() + 1, 19), Receive::Complete);
    EXPECT_EQ(std::memcmp(buffer.GetReceivedData(), message.data(), 20), 0);
}

TEST(PacketBuffer, MessageInPiecesOfTwoAndEighteen) {
    const std::vector<BYTE> message = Message(20, 20);
    CPacketBuffer buffer;
    // The cut falls right behind the length word: the total is known but the rest of the header is
    // missing.
    EXPECT_EQ(buffer.AppendReceived(message.data(), 2), Receive::Incomplete);
    EXPECT_EQ(buffer.AppendReceived(message.data() + 2, 18), Receive::Complete);
}

TEST(PacketBuffer, BytesAfterTheMessageAreDropped) {
    const std::vector<BYTE> stream = Message(12, 17);
    CPacketBuffer buffer = Received(stream);
    EXPECT_EQ(buffer.GetReceivedLength(), 12);
    // Byte 12 of the stream is 12 * 7 + 1 = 85. Reading 0 there shows that the surplus was not
    // copied into the buffer.
    EXPECT_EQ(buffer.GetReceivedData()[12], 0);
}

TEST(PacketBuffer, ReplyHeaderOfARequest) {
    CPacketBuffer buffer = Received(Message(8, 8, 0, 260));
    EXPECT_TRUE(buffer.IsRequest());
    EXPECT_FALSE(buffer.IsFlag2Set());
    EXPECT_EQ(buffer.GetCommand(), 260);
    // The reply takes over the id and the command (260 is 0x0104) and sets flag 1, which marks it
    // as a reply.
    EXPECT_EQ(Reply(buffer), (std::vector<BYTE>{0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 0x01, 0x04}));
}

TEST(PacketBuffer, ReplyHeaderOfAReplyAndTheOptionFlag) {
    CPacketBuffer reply = Received(Message(8, 8, 1, 7));
    EXPECT_FALSE(reply.IsRequest());
    // Flag 1 is turned around: a message that is itself a reply gets it cleared in the outgoing
    // header.
    EXPECT_EQ(reply.GetReplyData()[3], 0);

    CPacketBuffer option = Received(Message(8, 8, 2, 7));
    // Flag 2 is independent of flag 1, so the message is still a request.
    EXPECT_TRUE(option.IsRequest());
    EXPECT_TRUE(option.IsFlag2Set());
    EXPECT_EQ(option.GetFlags(), 2);
}

TEST(PacketBuffer, RequestIdIsTheWordAsItStands) {
    CPacketBuffer buffer = Received(Message(8, 8));
    WORD expected = 0;
    const BYTE idBytes[2] = {0x12, 0x34};
    // Unlike the length and the command, the id is not converted from network order. Copying the
    // bytes gives the value expected on a host of either byte order, and writing it back must put
    // out the same two bytes.
    std::memcpy(&expected, idBytes, 2);
    EXPECT_EQ(buffer.GetRequestId(), expected);
    buffer.SetReplyRequestId(buffer.GetRequestId());
    EXPECT_EQ(buffer.GetReplyData()[4], 0x12);
    EXPECT_EQ(buffer.GetReplyData()[5], 0x34);
}

TEST(PacketBuffer, ReadsFieldsInOrder) {
    // Header, DWORD, WORD, BYTE, "hi" with its NUL, and three raw bytes: 21 in all.
    std::vector<BYTE> message = Message(8 + 4 + 2 + 1 + 3 + 3, 21);
    const BYTE body[] = {0x01, 0x02, 0x03, 0x04, 0xAB, 0xCD, 0x7F, 'h', 'i', 0, 9, 8, 7};
    std::memcpy(message.data() + 8, body, sizeof body);
    CPacketBuffer buffer = Received(message);
    EXPECT_EQ(buffer.ReadDWORD(), 0x01020304u);
    EXPECT_EQ(buffer.ReadWORD(), 0xABCD);
    EXPECT_EQ(buffer.ReadBYTE(), 0x7F);
    char text[8];
    // Goes in as the room in text and comes back as the bytes the string takes, NUL included: 3
    // for "hi".
    WORD size = sizeof text;
    EXPECT_EQ(buffer.ReadString(text, size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_STREQ(text, "hi");
    BYTE raw[3];
    buffer.ReadBytes(raw, 3);
    EXPECT_EQ(raw[0], 9);
    EXPECT_EQ(raw[2], 7);
}

TEST(PacketBuffer, ReadStringThatDoesNotFitLeavesThePosition) {
    std::vector<BYTE> message = Message(8 + 6, 14);
    std::memcpy(message.data() + 8, "hello", 6);
    CPacketBuffer buffer = Received(message);
    char text[6];
    WORD size = 4;
    // "hello" needs 6 bytes and only 4 are offered. The call returns 1 and puts the needed size
    // into size, so the same call can be repeated with it and finds the string still unread.
    EXPECT_EQ(buffer.ReadString(text, size), 1);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(buffer.ReadString(text, size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(text, "hello");
}

// A short message never lets a reader see past what arrived: missing field bytes read as zeros and
// a string cut off by the end of the message ends there.
TEST(PacketBuffer, ReadsStopAtTheBytesReceived) {
    std::vector<BYTE> message = Message(8 + 3, 11);
    message[8] = 0xAA;
    message[9] = 0xBB;
    message[10] = 'x';
    CPacketBuffer buffer = Received(message);
    EXPECT_EQ(buffer.ReadWORD(), 0xAABB);
    // Only 'x' (0x78) is left after the WORD. It becomes the high byte and the three missing bytes
    // count as zero.
    EXPECT_EQ(buffer.ReadDWORD(), 0x78000000u);
    EXPECT_EQ(buffer.ReadDWORD(), 0u);

    CPacketBuffer unterminated = Received(message);
    unterminated.ReadWORD();
    char text[4];
    WORD size = sizeof text;
    // The message ends without a NUL, yet the copy in text is terminated.
    EXPECT_EQ(unterminated.ReadString(text, size), 0);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(unterminated.ReadBYTE(), 0);

    // A full 512-byte message without a NUL: the scan ends at the buffer's end.
    std::vector<BYTE> full = Message(512, 512);
    std::fill(full.begin() + 8, full.end(), 'a');
    CPacketBuffer whole = Received(full);
    std::vector<char> big(600);
    size = static_cast<WORD>(big.size());
    EXPECT_EQ(whole.ReadString(big.data(), size), 0);
    // The body is 512 - 8 = 504 characters; the reported size adds the NUL that the reader
    // supplies.
    EXPECT_EQ(size, 505);
    EXPECT_EQ(std::string(big.data()).size(), 504u);
}

TEST(PacketBuffer, WritesBuildTheReply) {
    CPacketBuffer buffer = Received(Message(8, 8, 0, 260));
    EXPECT_TRUE(buffer.WriteDWORD(0x01020304));
    EXPECT_TRUE(buffer.WriteString("ok"));
    // The length word follows the writes: 8 for the header, 4 for the DWORD and 3 for "ok" with
    // its NUL make 0x0F.
    EXPECT_EQ(Reply(buffer), (std::vector<BYTE>{0x00, 0x0F, 0x00, 0x01, 0x12, 0x34, 0x01, 0x04, 0x01, 0x02,
                                                0x03, 0x04, 'o', 'k', 0x00}));
    EXPECT_TRUE(buffer.WriteWORD(0xBEEF));
    EXPECT_TRUE(buffer.WriteBYTE(0x42));
    const BYTE raw[2] = {5, 6};
    EXPECT_TRUE(buffer.WriteBytes(raw, 2));
    EXPECT_EQ(buffer.GetReplyLength(), 20);
    EXPECT_EQ(buffer.GetReplyData()[1], 20);
    // The earlier writes ended at 15, so the WORD lies at 15 and 16 with its high byte first, the
    // BYTE at 17 and the raw bytes at 18 and 19.
    EXPECT_EQ(buffer.GetReplyData()[15], 0xBE);
    EXPECT_EQ(buffer.GetReplyData()[17], 0x42);
    EXPECT_EQ(buffer.GetReplyData()[19], 6);
}

TEST(PacketBuffer, WritesStopAtTheBufferEnd) {
    CPacketBuffer buffer;
    const std::vector<BYTE> filler(500, 0x55);
    EXPECT_TRUE(buffer.WriteBytes(filler.data(), filler.size()));  // 508 bytes
    EXPECT_TRUE(buffer.WriteDWORD(1));                             // fills the reply exactly
    EXPECT_FALSE(buffer.WriteBYTE(1));
    EXPECT_EQ(buffer.GetReplyLength(), 512);
    EXPECT_FALSE(buffer.WriteWORD(1));
    // Even an empty string needs one byte for its NUL. Refused writes leave the length as it was.
    EXPECT_FALSE(buffer.WriteString(""));
    EXPECT_EQ(buffer.GetReplyLength(), 512);
    // 512 is 0x0200, high byte first.
    EXPECT_EQ(buffer.GetReplyData()[0], 0x02);
    EXPECT_EQ(buffer.GetReplyData()[1], 0x00);
}

TEST(PacketBuffer, CopyAndReset) {
    std::vector<BYTE> message = Message(12, 12);
    message[8] = 1;
    message[11] = 4;
    CPacketBuffer original = Received(message);
    // Moves the read position and the reply's end away from their starting values, so the copy has
    // to take over both.
    original.ReadWORD();
    original.WriteBYTE(9);
    CPacketBuffer copy;
    copy.CopyFrom(original);
    // Both must continue at byte 10, giving 0x4704. A copy that started again at byte 8 would read
    // 0x0140.
    EXPECT_EQ(copy.ReadWORD(), original.ReadWORD());
    EXPECT_EQ(Reply(copy), Reply(original));
    copy.WriteBYTE(10);
    // Byte 8 holds the 9 written before the copy, so the new byte goes behind it.
    EXPECT_EQ(copy.GetReplyData()[9], 10);

    copy.Reset();
    EXPECT_EQ(copy.GetReceivedLength(), 0);
    EXPECT_EQ(copy.GetReplyLength(), 8);
    // A completed buffer keeps answering Complete and takes in nothing more, so Reset has to clear
    // that state. The read after it starts at byte 8 again.
    EXPECT_EQ(copy.AppendReceived(message.data(), message.size()), Receive::Complete);
    EXPECT_EQ(copy.ReadBYTE(), 1);
}

}  // namespace
}  // namespace kelvane
