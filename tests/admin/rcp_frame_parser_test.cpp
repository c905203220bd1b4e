// The walk over remote-control frames and the message's archive form, as tables of byte strings fed
// whole and split at every byte.

#include "admin/rcp_frame_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/kvrcp_message.h"
#include "foundation/archive.h"

namespace kelvane {
namespace {

using Bytes = std::vector<BYTE>;
using Phase = RcpFrameParser::Phase;

// One row of the frame table: `input` goes through a fresh parser once for each split point, and
// `phase` and `taken` must come out the same wherever the split falls.
struct FrameCase {
    const char* name;
    Bytes input;
    Phase phase;
    // The bytes the walk takes: never one past its frame.
    std::size_t taken;
    // Compared only in kComplete rows. Other rows leave it empty even where payload bytes were
    // already taken, as in "part of the payload", which takes 4 length bytes and 2 of 4 payload
    // bytes.
    Bytes payload;
};

// The length is four bytes, lowest first, and does not count itself: 03 00 00 00 announces 3
// payload bytes, so the whole frame takes 7. The limit sits at 00 00 00 01, which is 0x01000000 or
// 16777216; one more is refused as soon as the fourth length byte is in.
std::vector<FrameCase> FrameCases() {
    return {
        {"empty input waits for the length", {}, Phase::kLength, 0, {}},
        {"part of the length", {0x05, 0x00}, Phase::kLength, 2, {}},
        {"length without payload", {0x02, 0, 0, 0}, Phase::kPayload, 4, {}},
        {"length 0 is a whole empty frame", {0, 0, 0, 0}, Phase::kComplete, 4, {}},
        {"whole frame", {0x03, 0, 0, 0, 'a', 'b', 'c'}, Phase::kComplete, 7, {'a', 'b', 'c'}},
        {"next frame stays with the caller", {0x01, 0, 0, 0, 'x', 0x02, 0, 0, 0}, Phase::kComplete, 5, {'x'}},
        {"part of the payload", {0x04, 0, 0, 0, 'a', 'b'}, Phase::kPayload, 6, {}},
        {"largest accepted length", {0, 0, 0, 0x01}, Phase::kPayload, 4, {}},
        {"one past the largest", {0x01, 0, 0, 0x01}, Phase::kTooLarge, 4, {}},
        {"2^31", {0, 0, 0, 0x80, 'z'}, Phase::kTooLarge, 4, {}},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, Phase::kTooLarge, 4, {}},
    };
}

// Feeds `input` in pieces that end at `split` (and at the end), as the socket might deliver it.
std::size_t FeedSplit(RcpFrameParser& parser, const Bytes& input, std::size_t split) {
    std::size_t taken = parser.Feed(input.data(), split);
    // A short count means the walk has ended, so the rest must not be offered. With the two-frame
    // row, split 7 takes 5 and stops here, while split 5 takes 5 and goes on to a second Feed that
    // has to return 0.
    if (taken == split) {
        taken += parser.Feed(input.data() + split, input.size() - split);
    }
    return taken;
}

TEST(RcpFrameParser, FramesWholeAndSplitAtEveryByte) {
    for (const FrameCase& c : FrameCases()) {
        // Both ends are included, so split 0 and split size() each hand Feed an empty piece, which
        // must change nothing.
        for (std::size_t split = 0; split <= c.input.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            RcpFrameParser parser;
            EXPECT_EQ(FeedSplit(parser, c.input, split), c.taken);
            EXPECT_EQ(parser.GetPhase(), c.phase);
            if (c.phase == Phase::kComplete) {
                EXPECT_EQ(parser.TakePayload(), c.payload);
                EXPECT_EQ(parser.GetPhase(), Phase::kLength) << "a taken frame starts the next one";
            }
        }
    }
}

TEST(RcpFrameParser, ByteByByteAndWhatIsStillWanted) {
    const Bytes input{0x02, 0, 0, 0, 'h', 'i'};
    // BytesWanted counts to the end of the current part only: 4 down to 1 for the length, then 2
    // and 1 once the length has been read as 2. It does not announce length and payload together.
    const std::size_t wanted[] = {4, 3, 2, 1, 2, 1};
    RcpFrameParser parser;
    for (std::size_t at = 0; at < input.size(); ++at) {
        EXPECT_EQ(parser.BytesWanted(), wanted[at]) << at;
        EXPECT_EQ(parser.Feed(&input[at], 1), 1u);
    }
    EXPECT_EQ(parser.BytesWanted(), 0u);
    EXPECT_EQ(parser.GetPayloadLength(), 2u);
    const BYTE more = 'x';
    EXPECT_EQ(parser.Feed(&more, 1), 0u) << "a complete walk takes nothing";
    EXPECT_EQ(parser.TakePayload(), (Bytes{'h', 'i'}));
}

TEST(RcpFrameParser, TooLargeStopsBeforeThePayload) {
    RcpFrameParser parser;
    const Bytes input{0x00, 0x00, 0x00, 0x80};
    parser.Feed(input.data(), input.size());
    EXPECT_EQ(parser.GetPhase(), Phase::kTooLarge);
    // The refused length stays readable, and as an unsigned value. Read as signed, 0x80000000
    // would be negative and slip under an upper limit.
    EXPECT_EQ(parser.GetPayloadLength(), 0x80000000u);
    EXPECT_EQ(parser.BytesWanted(), 0u);
}

TEST(RcpFrameParser, BuildFramePutsTheLengthFirst) {
    EXPECT_EQ(BuildFrame({}), (Bytes{0, 0, 0, 0}));
    // 0x0102 is 258, which needs two different length bytes, so the expected 02 01 00 00 also pins
    // the byte order.
    const Bytes built = BuildFrame(Bytes(0x0102, 7));
    ASSERT_EQ(built.size(), 0x0102u + 4);
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 4), (Bytes{0x02, 0x01, 0, 0}));
    EXPECT_EQ(Bytes(built.begin() + 4, built.end()), Bytes(0x0102, 7));
}

Bytes MessagePayload(const CKVRCPMessage& message) {
    CArchive ar;
    // Serialize works in both directions and is therefore not const; the cast lets callers pass
    // temporaries. A default-built archive stores, one built from bytes loads.
    const_cast<CKVRCPMessage&>(message).Serialize(ar);
    return ar.GetBuffer();
}

TEST(KVRCPMessage, RequestTenTravelsAsItsNineBytes) {
    const Bytes frame = BuildFrame(MessagePayload(CKVRCPMessage(10, "", "", "")));
    // Five payload bytes follow the length: the code 10 as two bytes, low byte first, then one
    // zero length byte for each of the three empty strings.
    EXPECT_EQ(frame, (Bytes{0x05, 0, 0, 0, 0x0A, 0x00, 0x00, 0x00, 0x00}));
}

TEST(KVRCPMessage, ArchiveFormRoundTripsAndShortPayloadsFail) {
    // 300 characters are more than a single length byte can express, so the third string also
    // covers the longer length form.
    const CKVRCPMessage sent(91, "127.0.0.1", "Administrator", std::string(300, 'm'));
    const Bytes payload = MessagePayload(sent);
    CArchive in(payload);
    CKVRCPMessage received;
    received.Serialize(in);
    EXPECT_EQ(received.m_Code, 91);
    EXPECT_EQ(received.m_String1, "127.0.0.1");
    EXPECT_EQ(received.m_String2, "Administrator");
    EXPECT_EQ(received.m_String3, sent.m_String3);
    // The type does not travel in the payload, which holds just the code and three strings; the
    // receiving object has to supply it.
    EXPECT_EQ(received.m_nType, kQueueItemRemoteControlMessage);

    // Each row breaks off elsewhere: before the code, inside it, before the first string, and
    // inside a string that announces 3 characters but brings 1.
    const Bytes shortPayloads[] = {{}, {0x0A}, {0x0A, 0x00}, {0x0A, 0x00, 0x03, 'a'}};
    for (const Bytes& bytes : shortPayloads) {
        CArchive shortIn(bytes);
        CKVRCPMessage partial;
        EXPECT_THROW(partial.Serialize(shortIn), CArchiveException) << bytes.size();
    }
}

TEST(KVRCPMessage, IsCreatableByName) {
    std::unique_ptr<CObject> created = CreateObjectByName("CKVRCPMessage", CObject::RuntimeClass());
    ASSERT_NE(created, nullptr);
    EXPECT_NE(dynamic_cast<CKVRCPMessage*>(created.get()), nullptr);
    EXPECT_EQ(created->GetRuntimeClass().Schema(), 1u);
}

}  // namespace
}  // namespace kelvane
