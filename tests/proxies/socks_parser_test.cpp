// The walks over the SOCKS client messages, as tables of byte strings, each also split at every
// byte and followed by the next message.

#include "proxies/socks_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes its first argument by value, so the caller's message stays as it was.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every prefix shorter than the message is incomplete; the message alone and with bytes behind it
// is complete with its own size.
template <typename Parse>
void ExpectWholeOnlyAtItsEnd(const Bytes& message, Parse parse) {
    // The cuts start at 0, so empty input has to count as incomplete as well.
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
        EXPECT_EQ(parse(message.data(), cut).status, SOCKSParse::kIncomplete) << "cut at " << cut;
    }
    // The three bytes added are a valid SOCKS 5 greeting themselves. A walk that ran past its own
    // message would report a size that includes some of them.
    const Bytes followed = Join(message, {5, 1, 0});
    for (const Bytes* input : {&message, &followed}) {
        const auto parsed = parse(input->data(), input->size());
        EXPECT_EQ(parsed.status, SOCKSParse::kComplete);
        EXPECT_EQ(parsed.size, message.size());
    }
}

// Port and address are expected as numbers, built from bytes sent high byte first: 0x1F, 0x90
// gives 8080, and 127, 0, 0, 1 gives 0x7F000001.
struct SOCKS4Case {
    Bytes bytes;
    BYTE command;
    WORD port;
    DWORD address;
    std::string userId;
};

// The user id is returned without its NUL, though the NUL counts in the message's size. Command 9
// comes through as complete: judging the command is left to the caller.
TEST(SOCKSParser, SOCKS4RequestsEndAtTheUserIdsNul) {
    const SOCKS4Case cases[] = {
        {{4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0}, 1, 8080, 0x7F000001, ""},
        {{4, 2, 0, 80, 10, 1, 2, 3, 'b', 'o', 'b', 0}, 2, 80, 0x0A010203, "bob"},
        {{4, 9, 0xFF, 0xFF, 0, 0, 0, 7, 'u', 0}, 9, 65535, 7, "u"},
    };
    // Fixes the third argument, the buffer size, so that the walk fits the two-argument form
    // ExpectWholeOnlyAtItsEnd calls. The messages here stay far below 2048 bytes.
    const auto parse = [](const std::uint8_t* data, std::size_t length) {
        return ParseSOCKS4Request(data, length, 2048);
    };
    for (const SOCKS4Case& c : cases) {
        SCOPED_TRACE(c.userId);
        ExpectWholeOnlyAtItsEnd(c.bytes, parse);
        const auto parsed = parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(parsed.message.command, c.command);
        EXPECT_EQ(parsed.message.port, c.port);
        EXPECT_EQ(parsed.message.address, c.address);
        EXPECT_EQ(parsed.message.userId, c.userId);
    }
}

// Eight fixed bytes and 2040 letters fill the 2048 bytes. At 2047 the NUL could still arrive in
// the last place, so the request is incomplete. At 2048 there is no room left for it, and calling
// that incomplete would have the caller wait for something that cannot fit. A NUL in the very last
// place still completes the request.
TEST(SOCKSParser, ASOCKS4UserIdThatFillsTheBufferIsMalformed) {
    Bytes request = {4, 1, 0, 80, 127, 0, 0, 1};
    request.resize(2048, 'x');
    EXPECT_EQ(ParseSOCKS4Request(request.data(), 2047, 2048).status, SOCKSParse::kIncomplete);
    EXPECT_EQ(ParseSOCKS4Request(request.data(), 2048, 2048).status, SOCKSParse::kMalformed);
    request.back() = 0;
    EXPECT_EQ(ParseSOCKS4Request(request.data(), 2048, 2048).status, SOCKSParse::kComplete);
}

// The second byte is the number of methods. A count of 0 makes a complete message of two bytes
// with an empty list.
TEST(SOCKSParser, GreetingsCarryTheirMethods) {
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {{5, 0}, {}},
        {{5, 1, 0}, {0}},
        {{5, 2, 0, 2}, {0, 2}},
        {{5, 3, 2, 1, 0x80}, {2, 1, 0x80}},
    };
    for (const auto& [bytes, methods] : cases) {
        ExpectWholeOnlyAtItsEnd(bytes, ParseSOCKS5Greeting);
        EXPECT_EQ(ParseSOCKS5Greeting(bytes.data(), bytes.size()).message.methods, methods);
    }
    // The largest count one byte can hold, with methods 0 to 254 behind it. Method 2 is found; 255
    // is not, although that value stands in the message as the count.
    Bytes all = {5, 255};
    for (int method = 0; method < 255; ++method) {
        all.push_back(static_cast<std::uint8_t>(method));
    }
    const auto parsed = ParseSOCKS5Greeting(all.data(), all.size());
    EXPECT_EQ(parsed.status, SOCKSParse::kComplete);
    EXPECT_TRUE(parsed.message.Offers(2));
    EXPECT_FALSE(parsed.message.Offers(255));
    // NMETHODS beyond the bytes received: nothing past them is read.
    const Bytes short_ = {5, 3, 0, 2};
    EXPECT_EQ(ParseSOCKS5Greeting(short_.data(), short_.size()).status, SOCKSParse::kIncomplete);
}

// Name and password each follow their own length byte, and the lengths alone mark their ends. The
// last case shows it with NULs inside the password; its expected string needs the explicit length
// 3, since without it the string would end at the first NUL.
TEST(SOCKSParser, LogOnsGiveNameAndPassword) {
    const std::vector<std::tuple<Bytes, std::string, std::string>> cases = {
        {{1, 5, 'a', 'l', 'i', 'c', 'e', 2, 'p', 'w'}, "alice", "pw"},
        {{1, 0, 0}, "", ""},
        // Any version byte is taken.
        {{7, 1, 'u', 0}, "u", ""},
        {{1, 0, 3, 0, 'x', 0}, "", std::string("\0x\0", 3)},
    };
    for (const auto& [bytes, user, password] : cases) {
        SCOPED_TRACE(user);
        ExpectWholeOnlyAtItsEnd(bytes, ParseSOCKSLogOn);
        const auto parsed = ParseSOCKSLogOn(bytes.data(), bytes.size());
        EXPECT_EQ(parsed.message.userName, user);
        EXPECT_EQ(parsed.message.password, password);
    }
    // ULEN or PLEN past the bytes received.
    for (const Bytes& bytes : {Bytes{1, 9, 'a'}, Bytes{1, 1, 'a', 4, 'p'}}) {
        EXPECT_EQ(ParseSOCKSLogOn(bytes.data(), bytes.size()).status, SOCKSParse::kIncomplete);
    }
}

// An IPv4 case fills the address and leaves the name empty, a domain case does the reverse, and an
// unsupported type leaves both as well as the port at zero.
struct RequestCase {
    Bytes bytes;
    BYTE command;
    BYTE addressType;
    DWORD address;
    std::string name;
    WORD port;
};

TEST(SOCKSParser, SOCKS5RequestsByAddressType) {
    const RequestCase cases[] = {
        {{5, 1, 0, 1, 127, 0, 0, 1, 0, 80}, 1, 1, 0x7F000001, "", 80},
        {{5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0x1F, 0x90},
         1,
         3,
         0,
         "localhost",
         8080},
        {{5, 2, 0, 3, 0, 0, 21}, 2, 3, 0, "", 21},
        // An unsupported type is known after four bytes; what follows is not walked.
        {{5, 1, 0, 4}, 1, 4, 0, "", 0},
        {{5, 9, 0, 1, 1, 2, 3, 4, 0xAB, 0xCD}, 9, 1, 0x01020304, "", 0xABCD},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For "localhost" the size is 4 + 1 + 9 + 2 = 16 bytes; an empty domain name still makes a
        // complete request of 7. The type 4 request has size 4, so the bytes that follow it are
        // not counted.
        ExpectWholeOnlyAtItsEnd(c.bytes, ParseSOCKS5Request);
        const auto parsed = ParseSOCKS5Request(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(parsed.message.version, 5);
        EXPECT_EQ(parsed.message.command, c.command);
        EXPECT_EQ(parsed.message.addressType, c.addressType);
        EXPECT_EQ(parsed.message.address, c.address);
        EXPECT_EQ(parsed.message.domainName, c.name);
        EXPECT_EQ(parsed.message.port, c.port);
    }
    // A domain's length past the bytes received.
    const Bytes short_ = {5, 1, 0, 3, 200, 'a', 'b', 0, 80};
    EXPECT_EQ(ParseSOCKS5Request(short_.data(), short_.size()).status, SOCKSParse::kIncomplete);
}

TEST(SOCKSParser, TheZeroNetworkIsNoDestination) {
    // The top byte decides: 0x00FFFFFF is the last address inside the network and 0x01000000 the
    // first one outside.
    for (DWORD address : {0u, 1u, 0xFFu, 0x00FFFFFFu}) {
        EXPECT_TRUE(IsZeroNetworkAddress(address)) << address;
    }
    for (DWORD address : {0x01000000u, 0x7F000001u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(IsZeroNetworkAddress(address)) << address;
    }
}

TEST(SOCKSParser, DatagramHeadersByAddressType) {
    struct Case {
        Bytes header;
        BYTE addressType;
        DWORD address;
        std::string name;
        WORD port;
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}, 1, 0x7F000001, "", 8080},
        {{0, 0, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 53}, 3, 0, "localhost", 53},
        {{0, 0, 0, 3, 0, 0, 7}, 3, 0, "", 7},
    };
    for (const Case& c : cases) {
        // A datagram is its header and its data: every cut inside the header is too short.
        ExpectWholeOnlyAtItsEnd(c.header, ParseSOCKSDatagramHeader);
        // The data lies behind the header and is not part of the parsed size, which is therefore
        // the offset where the data starts.
        const Bytes datagram = Join(c.header, {'d', 'a', 't', 'a'});
        const auto parsed = ParseSOCKSDatagramHeader(datagram.data(), datagram.size());
        // Stops here on failure, because the fields below mean something just for a complete
        // header.
        ASSERT_EQ(parsed.status, SOCKSParse::kComplete);
        EXPECT_EQ(parsed.message.fragment, 0);
        EXPECT_EQ(parsed.message.addressType, c.addressType);
        EXPECT_EQ(parsed.message.address, c.address);
        EXPECT_EQ(parsed.message.domainName, c.name);
        EXPECT_EQ(parsed.message.port, c.port);
    }
}

TEST(SOCKSParser, DatagramHeadersThatNameNoDestination) {
    // A domain length past the end stays incomplete and reads nothing behind the bytes given.
    const Bytes longName = {0, 0, 0, 3, 200, 'a', 'b'};
    EXPECT_EQ(ParseSOCKSDatagramHeader(longName.data(), longName.size()).status, SOCKSParse::kIncomplete);
    for (BYTE type : {0, 2, 4, 255}) {
        // The 22 bytes would hold a 16-byte address and a port (4 + 16 + 2), so it is the type
        // that fails and not the length. In a SOCKS 5 request type 4 is complete after four bytes;
        // here it is malformed.
        const Bytes header = {0, 0, 0, type, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 80};
        EXPECT_EQ(ParseSOCKSDatagramHeader(header.data(), header.size()).status, SOCKSParse::kMalformed)
            << int(type);
    }
    // The fragment number is known as soon as its byte is there, whatever follows.
    for (std::size_t cut : {3u, 4u, 10u}) {
        const Bytes fragment = {0, 0, 1, 1, 127, 0, 0, 1, 0, 7};
        EXPECT_EQ(ParseSOCKSDatagramHeader(fragment.data(), cut).message.fragment, 1) << cut;
    }
    // With two bytes the fragment number has not arrived and reads 0, so a runt is not taken for a
    // fragment.
    EXPECT_EQ(ParseSOCKSDatagramHeader(longName.data(), 2).message.fragment, 0);
}

TEST(SOCKSParser, TheReplyHeaderNamesTheSender) {
    // Filled with 0xEE, so that a byte the writer left out, such as one of the leading zeros,
    // would show in the comparison.
    Bytes header(SOCKSDatagramHeader::kReplySize, 0xEE);
    WriteSOCKSDatagramHeader(header.data(), 0x7F000002, 0xABCD);
    EXPECT_EQ(header, (Bytes{0, 0, 0, 1, 127, 0, 0, 2, 0xAB, 0xCD}));
}

TEST(SOCKSParser, ThePlainHTTPRequestTestTakesSixBytesAndThreeMethodsInAnyCase) {
    const struct {
        std::string bytes;
        bool handedOver;
    } cases[] = {
        {"GET / HTTP/1.0", true},
        {"get /x", true},
        {"HeAd /", true},
        {"POST /", true},
        {"post\r\n", true},
        {"GET /", false},  // five bytes: too short, whatever follows later
        {"GET", false},
        {"", false},
        {"GETX /", false},
        {" GET /", false},
        {"PUT / HTTP/1.0", false},
        {"CONNECT x:443", false},
        {std::string("\x16\x03\x01\x02\x00\x01", 6), false},  // a TLS hello
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        // "GETX /" fails because the method has to end after GET, while "post\r\n" passes without
        // a space behind it. Leading blanks are not skipped.
        EXPECT_EQ(IsPlainHTTPRequestStart(data, c.bytes.size()), c.handedOver) << c.bytes;
    }
    // Nothing past the length given is looked at.
    const std::string longer = "GET / HTTP/1.0";
    // The string itself is a good request, but the length passed says five bytes, and that length
    // is what counts.
    EXPECT_FALSE(IsPlainHTTPRequestStart(reinterpret_cast<const std::uint8_t*>(longer.data()), 5));
}

}  // namespace
}  // namespace kelvane
