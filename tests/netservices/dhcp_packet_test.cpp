// The walk over a DHCP request and the reply builder, as tables of requests and of option sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "netservices/dhcp_packet.h"
#include "netservices/dhcp_request_parser.h"

namespace kelvane {
namespace {

using Bytes = std::vector<BYTE>;

// A BOOTREQUEST with hlen 6, chaddr 02:00:00:00:00:01, ciaddr 10.0.0.9, the magic cookie, then
// `options` as they stand.
Bytes Request(const Bytes& options, BYTE op = kBootRequest) {
    // The message is zero-filled, so fields not set below, such as the relay address, read as
    // 0.0.0.0. Its size is exactly 240 bytes plus the options, with no padding that could hide a
    // read past the end.
    Bytes message(kDHCPOptionsStart + options.size(), 0);
    std::copy(options.begin(), options.end(), message.begin() + kDHCPOptionsStart);
    message[0] = op;
    message[1] = 1;
    message[2] = 6;
    // The client address occupies bytes 12 to 15 and the hardware address starts at byte 28; the
    // bytes between the ones set are already zero.
    message[12] = 10;
    message[15] = 9;
    message[28] = 0x02;
    message[33] = 0x01;
    message[236] = 99;
    message[237] = 130;
    message[238] = 83;
    message[239] = 99;
    return message;
}

std::optional<DHCPRequestFields> Parse(const Bytes& message) {
    return ParseDHCPRequest(message.data(), message.size());
}

TEST(DHCPRequestParserTest, NoRequestIsRead) {
    const Bytes full = Request({53, 1, 1, 255});
    EXPECT_TRUE(Parse(full).has_value());
    EXPECT_FALSE(Parse(Request({53, 1, 1, 255}, kBootReply)).has_value()) << "op 2";
    // The same buffer with a smaller length: 239 cuts into the cookie, while 240 is the whole
    // fixed part and is enough for a request.
    EXPECT_FALSE(ParseDHCPRequest(full.data(), 239).has_value()) << "under 240 bytes";
    EXPECT_TRUE(ParseDHCPRequest(full.data(), 240).has_value()) << "no options at all";
}

TEST(DHCPRequestParserTest, FixedFields) {
    const auto fields = Parse(Request({255}));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->m_ClientAddress, "10.0.0.9");
    EXPECT_EQ(fields->m_RelayAddress, "0.0.0.0");
    EXPECT_EQ(fields->m_HardwareAddress, "020000000001");
    EXPECT_EQ(fields->WantedAddress(), "10.0.0.9") << "ciaddr without option 50";
    Bytes longHardware = Request({255});
    // The length byte comes from the client and may claim more than the 16 bytes that the field
    // has. The result is held to those 16, which makes 32 hex digits.
    longHardware[2] = 200;
    EXPECT_EQ(Parse(longHardware)->m_HardwareAddress.size(), 32u) << "at most 16 bytes of chaddr";
}

struct OptionCase {
    const char* name;
    Bytes options;
    std::string hostName;
    std::string requested;
    std::string serverId;
    BYTE type;
    Bytes list;
};

TEST(DHCPRequestParserTest, OptionWalk) {
    // A bad length costs only that option: in {50, 3, 10, 0, 0, 54, ...} the walk steps over three
    // data bytes and goes on to read the type. An option that claims more than is left, such as
    // {12, 9, 'a', 'b'}, ends the walk, and what was read before it is kept. Pads are single bytes
    // without a length.
    const OptionCase cases[] = {
        {"all kept",
         {53, 1, 3, 50, 4, 10, 0, 0, 5, 54, 4, 10, 0, 0, 1, 12, 2, 'p', 'c', 55, 3, 6, 3, 15, 255},
         "pc",
         "10.0.0.5",
         "10.0.0.1",
         kDHCPRequest,
         {6, 3, 15}},
        {"pads skipped", {0, 0, 53, 1, 1, 0, 255}, "", "", "", kDHCPDiscover, {}},
        {"after END unread", {53, 1, 1, 255, 12, 2, 'p', 'c'}, "", "", "", kDHCPDiscover, {}},
        {"type without data is absent", {53, 0, 255}, "", "", "", kDHCPNoType, {}},
        {"short 50 and 54 are absent",
         {50, 3, 10, 0, 0, 54, 2, 1, 1, 53, 1, 3},
         "",
         "",
         "",
         kDHCPRequest,
         {}},
        {"long 50 is absent", {50, 5, 10, 0, 0, 5, 1, 53, 1, 3}, "", "", "", kDHCPRequest, {}},
        {"host name ends at NUL", {12, 5, 'a', 'b', 0, 'c', 'd'}, "ab", "", "", kDHCPNoType, {}},
        {"host name without NUL is its length", {12, 3, 'a', 'b', 'c'}, "abc", "", "", kDHCPNoType, {}},
        {"option past the end is unread", {53, 1, 1, 12, 9, 'a', 'b'}, "", "", "", kDHCPDiscover, {}},
        {"length byte missing", {53, 1, 1, 12}, "", "", "", kDHCPDiscover, {}},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = Parse(Request(c.options));
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->m_HostName, c.hostName);
        EXPECT_EQ(fields->m_RequestedAddress, c.requested);
        EXPECT_EQ(fields->m_ServerIdentifier, c.serverId);
        EXPECT_EQ(fields->m_MessageType, c.type);
        EXPECT_EQ(fields->m_ParameterRequestList, c.list);
    }
}

TEST(DHCPRequestParserTest, CutAnywhereNeverReadsPastTheEnd) {
    // Every prefix of a request is walked within its own bytes (the sanitizers see a stray read).
    const Bytes full = Request({53, 1, 3, 50, 4, 10, 0, 0, 5, 12, 4, 'h', 'o', 's', 't', 55, 2, 1, 3, 255});
    for (std::size_t length = kDHCPOptionsStart; length <= full.size(); ++length) {
        // Each prefix gets a vector of its own. With a shorter length over the full buffer, a
        // stray read would land in valid memory and go unnoticed.
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
        EXPECT_TRUE(Parse(cut).has_value());
        EXPECT_LE(DHCPOptionsEnd(cut.data(), cut.size()), cut.size());
    }
    // For a request that ends in END, the result is the offset of the END byte itself, here the
    // last byte.
    EXPECT_EQ(DHCPOptionsEnd(full.data(), full.size()), full.size() - 1);
}

// ---- The builder ----

struct Buffer {
    std::array<BYTE, kDHCPMaxMessage> bytes{};
    // The packet writes straight into this array, so the Buffer must outlive it, and the tests can
    // read the result from the bytes.
    CDHCPPacket Packet(std::size_t length = 300) { return CDHCPPacket(bytes, length); }
};

TEST(DHCPPacketTest, StartsAtTheOptionsField) {
    Buffer buffer;
    // The filler shows which bytes ClearOptions writes: END at 240, zeros after it, and nothing
    // before it.
    buffer.bytes.fill(0xAA);
    CDHCPPacket packet = buffer.Packet();
    EXPECT_EQ(packet.GetWritePosition(), 240u);
    EXPECT_EQ(packet.GetFreeBytes(), 307u);
    EXPECT_EQ(packet.GetOverloadState(), CDHCPPacket::kOptionsOnly);
    packet.ClearOptions();
    EXPECT_EQ(buffer.bytes[240], 255);
    EXPECT_EQ(buffer.bytes[241], 0);
    EXPECT_EQ(buffer.bytes[546], 0);
    EXPECT_EQ(buffer.bytes[239], 0xAA) << "the cookie stays";
    // Only 241 bytes are in use, so this is the lower limit and not the end of the options.
    EXPECT_EQ(packet.ReplyLength(), 300u) << "at least 300 bytes";
}

TEST(DHCPPacketTest, AddressFields) {
    Buffer buffer;
    CDHCPPacket packet = buffer.Packet();
    const std::pair<CDHCPPacket::AddressField, std::size_t> fields[] = {{CDHCPPacket::kClientAddress, 12},
                                                                        {CDHCPPacket::kYourAddress, 16},
                                                                        {CDHCPPacket::kServerAddress, 20},
                                                                        {CDHCPPacket::kRelayAddress, 24}};
    for (const auto& [field, offset] : fields) {
        packet.SetAddressField("192.168.77.1" + std::to_string(offset), field);
        EXPECT_EQ(buffer.bytes[offset], 192);
        EXPECT_EQ(buffer.bytes[offset + 3], 100 + offset);
        EXPECT_EQ(packet.GetAddressField(field), "192.168.77.1" + std::to_string(offset));
    }
}

TEST(DHCPPacketTest, TheFirstValueOfACodeWins) {
    Buffer buffer;
    CDHCPPacket packet = buffer.Packet();
    packet.ClearOptions();
    const BYTE first[] = {1};
    const BYTE second[] = {2};
    packet.AddOption(53, 1, first);
    // Code 53 is already in the packet, so this call adds nothing: 3 bytes are used, and 304 of
    // 307 stay free.
    packet.AddOption(53, 1, second);
    EXPECT_EQ((Bytes{buffer.bytes.begin() + 240, buffer.bytes.begin() + 244}), (Bytes{53, 1, 1, 255}));
    EXPECT_TRUE(packet.HasCode(53));
    EXPECT_EQ(packet.GetFreeBytes(), 304u);
    // A null option is accepted and ignored, so the write position stays on the END byte at 243.
    packet.AddOptionObject(nullptr);
    EXPECT_EQ(packet.GetWritePosition(), 243u);
}

// Options of `length` data bytes and codes from 100 on, added until `count`.
void AddFilled(CDHCPPacket& packet, int count, BYTE length, BYTE firstCode = 100) {
    const std::vector<BYTE> data(length, 0x11);
    for (int i = 0; i < count; ++i) {
        // Codes count up from firstCode because a repeated code would be dropped. Callers that add
        // to the same packet twice need starting codes that do not overlap.
        packet.AddOption(static_cast<BYTE>(firstCode + i), length, data.data());
    }
}

TEST(DHCPPacketTest, OverflowIntoFileThenSname) {
    struct Case {
        const char* name;
        int count;                  // options of 60 data bytes (62 each)
        int state;                  // overload state afterwards
        int overloadValue;          // option 52's value, 0 when none
        std::size_t writePosition;  // afterwards
    };
    // The options field takes four (248 of 307, leaving 59 < 62 + 5); the file field two (124 of
    // 127); the sname field one (62 of 63), so the eighth is dropped.
    const Case cases[] = {
        {"four fit the options field", 4, CDHCPPacket::kOptionsOnly, 0, 240 + 4 * 62},
        {"the fifth opens the file field", 5, CDHCPPacket::kFileInUse, 1, 108 + 62},
        {"the sixth still fits the file field", 6, CDHCPPacket::kFileInUse, 1, 108 + 124},
        {"the seventh opens the sname field", 7, CDHCPPacket::kSnameInUse, 3, 44 + 62},
        {"the eighth fits nowhere", 8, CDHCPPacket::kSnameInUse, 3, 44 + 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        buffer.bytes.fill(0xAA);
        CDHCPPacket packet = buffer.Packet();
        packet.ClearOptions();
        AddFilled(packet, c.count, 60);
        EXPECT_EQ(packet.GetOverloadState(), c.state);
        EXPECT_EQ(packet.GetWritePosition(), c.writePosition);
        EXPECT_EQ(buffer.bytes[packet.GetWritePosition()], 255);
        // Option 52 goes right behind the four options, at 240 + 248 = 488. Room for it is held
        // back while the options field is being filled.
        const std::size_t overload = 240 + 4 * 62;
        if (c.overloadValue == 0) {
            EXPECT_EQ(packet.ReplyLength(), overload + 1);
        } else {
            // The value is 1 while only the file field is used and 3 once the sname field is too.
            // It is updated in place, so the reply still ends at 488 + 4 = 492.
            EXPECT_EQ((Bytes{buffer.bytes.begin() + overload, buffer.bytes.begin() + overload + 4}),
                      (Bytes{52, 1, static_cast<BYTE>(c.overloadValue), 255}));
            EXPECT_EQ(packet.ReplyLength(), overload + 4);
            // Byte 235 is the last of the file field, beyond the furthest option and its END, so
            // only clearing the field can have removed the 0xAA.
            EXPECT_EQ(buffer.bytes[108 + 127], 0) << "the file field zeroed";
        }
        if (c.state == CDHCPPacket::kSnameInUse) {
            EXPECT_EQ(buffer.bytes[44], 106);
            EXPECT_EQ(buffer.bytes[107], 0) << "the sname field zeroed";
        }
        if (c.count == 8) {
            // HasCode tells that a code was offered to the packet, not that it is in the reply.
            EXPECT_TRUE(packet.HasCode(107)) << "a dropped option keeps its code";
        }
    }
}

TEST(DHCPPacketTest, SmallOptionsFillTheSnameField) {
    Buffer buffer;
    CDHCPPacket packet = buffer.Packet();
    packet.ClearOptions();
    AddFilled(packet, 6, 60);  // options and file fields as above
    const BYTE small[] = {7, 7};
    // The file field has 127 - 124 = 3 bytes left and this option needs 4, so it opens the sname
    // field, where 63 - 4 = 59 remain.
    packet.AddOption(200, 2, small);
    EXPECT_EQ(packet.GetOverloadState(), CDHCPPacket::kSnameInUse);
    EXPECT_EQ((Bytes{buffer.bytes.begin() + 44, buffer.bytes.begin() + 49}), (Bytes{200, 2, 7, 7, 255}));
    EXPECT_EQ(packet.GetFreeBytes(), 59u);
}

TEST(DHCPPacketTest, TheOptionsFieldFilledToTheLastByte) {
    // 255 + 49 bytes of options leave the 3 bytes that option 52 needs; the next option overflows
    // and the options field ends at its last byte.
    Buffer buffer;
    CDHCPPacket packet = buffer.Packet();
    packet.ClearOptions();
    // 253 data bytes and a 2-byte header use 255 of the 307 free bytes, leaving 52.
    AddFilled(packet, 1, 253);
    EXPECT_EQ(packet.GetFreeBytes(), 52u);
    // 47 data bytes, 2 of header and the 3 held back for option 52 make exactly 52. The codes
    // start at 150 because 100 is already taken.
    AddFilled(packet, 1, 47, 150);
    EXPECT_EQ(packet.GetOverloadState(), CDHCPPacket::kOptionsOnly) << "47 + 5 fits exactly";
    EXPECT_EQ(packet.GetFreeBytes(), 3u);
    EXPECT_EQ(packet.ReplyLength(), 240u + 304u + 1u);
    // The option needs 3 bytes and 3 are free, but they belong to option 52, so it moves to the
    // file field.
    AddFilled(packet, 1, 1, 160);
    EXPECT_EQ(packet.GetOverloadState(), CDHCPPacket::kFileInUse);
    // 240 + 304 + 3 for option 52 + 1 for END makes 548 bytes.
    EXPECT_EQ(packet.ReplyLength(), CDHCPPacket::kMaxReplyLength) << "option 52 and END close the field";
}

}  // namespace
}  // namespace kelvane
