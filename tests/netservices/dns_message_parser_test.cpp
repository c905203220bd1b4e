// The walk over a DNS question and the reply rewrites, as tables of datagrams read whole and cut at
// every byte.

#include "netservices/dns_message_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

using Bytes = std::vector<BYTE>;
using Result = DNSQuestionResult;

// A query header (ID 0x1234, RD, QDCOUNT 1), then `body`.
Bytes Query(const Bytes& body) {
    // The header is 12 bytes long, so `body` starts at offset 12. Pointer targets and expected
    // ends in the table count from the header's first byte, not from the body.
    Bytes message{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// Gives one label as a length byte and its characters, with no closing zero. The text is not split
// at dots, so Label("a.b") is a single label of 3 characters, which the bad-name cases depend on.
// The length is cut to one byte without a check, so keep texts at 63 characters or fewer.
Bytes Label(const std::string& text) {
    Bytes out;
    out.reserve(text.size() + 1);
    out.push_back(static_cast<BYTE>(text.size()));
    for (const char c : text) {
        out.push_back(static_cast<BYTE>(c));
    }
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Type A and class IN, 16 bits each with the high byte first.
const Bytes kTypeA{0, 1, 0, 1};

// The name, type, class and end are compared only for kComplete; cases that fail carry blanks
// there.
struct QuestionCase {
    const char* name;
    Bytes message;
    Result result;
    std::string qname;
    WORD type;
    WORD qclass;
    std::size_t end;
    // The datagram's bytes the walk reads: the end, or further when a pointer leads past it.
    std::size_t needed = 0;
};

// Each end is 12 for the header, plus the encoded name, plus 4 for type and class. "kelvane" takes
// 1 + 7 + 1 bytes, so its question ends at 12 + 9 + 4 = 25.
std::vector<QuestionCase> QuestionCases() {
    // The top two bits of 0xC1 mark a pointer and the other 14 bits, 0x12C, are offset 300. The
    // question itself ends at 12 + 2 + 4 = 18, but the name at 300 takes 6 more bytes, so the walk
    // needs 306.
    Bytes pointerTo300 = Query(Join({{0xC1, 0x2C}, kTypeA}));
    pointerTo300.resize(300, 0xEE);
    pointerTo300.insert(pointerTo300.end(), {4, 'h', 'o', 's', 't', 0});
    Bytes longName;
    // Four labels of 63 characters and three dots make 255 characters, two over the limit, though
    // each label alone is legal.
    for (int i = 0; i < 4; ++i) {
        longName = Join({longName, Label(std::string(63, 'a'))});
    }
    // The longest name allowed: 63 + 63 + 63 + 61 characters and three dots are 253. Encoded, with
    // four length bytes and the closing zero, it fills 255 bytes.
    const Bytes maximal = Join({Label(std::string(63, 'a')), Label(std::string(63, 'b')),
                                Label(std::string(63, 'c')), Label(std::string(61, 'd'))});
    return {
        {"plain name", Query(Join({Label("kelvane"), {0}, kTypeA})), Result::kComplete, "kelvane", 1, 1, 25},
        {"two labels, MX, class CH", Query(Join({Label("a"), Label("bc"), {0}, {0, 15, 0, 3}})),
         Result::kComplete, "a.bc", 15, 3, 22},
        {"root name", Query(Join({{0}, kTypeA})), Result::kComplete, "", 1, 1, 17},
        {"an OPT record after the question stays unread",
         Query(Join({Label("x"), {0}, kTypeA, {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 0}})), Result::kComplete, "x",
         1, 1, 19},
        {"pointer to offset 300, types after the pointer", pointerTo300, Result::kComplete, "host", 1, 1, 18,
         306},
        {"label then pointer back to it", Query(Join({Label("ab"), {0xC0, 12}, kTypeA})), Result::kPastEnd,
         "", 0, 0, 0},
        {"pointer to itself", Query(Join({{0xC0, 12}, kTypeA})), Result::kPastEnd, "", 0, 0, 0},
        {"pointer past the end", Query(Join({{0xC3, 0xFF}, kTypeA})), Result::kPastEnd, "", 0, 0, 0},
        {"label past the end", Query(Join({{9}, {'a', 'b'}})), Result::kPastEnd, "", 0, 0, 0},
        {"no types", Query(Join({Label("a"), {0}, {0, 1}})), Result::kPastEnd, "", 0, 0, 0},
        {"header only", Query({}), Result::kPastEnd, "", 0, 0, 0},
        {"253 characters", Query(Join({maximal, {0}, kTypeA})), Result::kComplete,
         std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(61, 'd'),
         1, 1, 12 + maximal.size() + 5},
        {"over 253 characters", Query(Join({longName, {0}, kTypeA})), Result::kBadName, "", 0, 0, 0},
        {"label holding a dot", Query(Join({Label("a.b"), {0}, kTypeA})), Result::kBadName, "", 0, 0, 0},
        {"label holding NUL", Query(Join({{3, 'a', 0, 'b'}, {0}, kTypeA})), Result::kBadName, "", 0, 0, 0},
        {"label holding a control byte", Query(Join({{2, 'a', 0x0A}, {0}, kTypeA})), Result::kBadName, "", 0,
         0, 0},
        {"label holding a space", Query(Join({Label("a b"), {0}, kTypeA})), Result::kBadName, "", 0, 0, 0},
    };
}

// Each case runs once whole and then once for every shorter length, so a new row in the table gets
// its truncation checks without more code.
TEST(DNSMessageParser, QuestionsWholeAndCutAtEveryByte) {
    for (const QuestionCase& c : QuestionCases()) {
        SCOPED_TRACE(c.name);
        DNSQuestion question;
        ASSERT_EQ(ParseDNSQuestion(c.message.data(), c.message.size(), question), c.result);
        if (c.result == Result::kComplete) {
            EXPECT_EQ(question.m_Name, c.qname);
            EXPECT_EQ(question.m_Type, c.type);
            EXPECT_EQ(question.m_Class, c.qclass);
            EXPECT_EQ(question.m_End, c.end);
        }
        // Cut: the datagram ends earlier, and only what is inside it may be read.
        for (std::size_t cut = 0; cut < c.message.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // The copy is exactly `cut` bytes long, so a read past the end leaves the vector
            // instead of finding the old bytes. At cut 0 the parser gets length 0 and a pointer
            // that may be null.
            const Bytes shorter(c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::size_t needed = c.needed > 0 ? c.needed : c.end;
            // Losing bytes after the question does no harm. The OPT case has 30 bytes and needs
            // 19, so cuts 19 to 29 still parse and cuts 0 to 18 run past the end.
            const Result expected =
                c.result != Result::kComplete || cut < needed ? Result::kPastEnd : Result::kComplete;
            // The last 4 bytes are type and class, so from here on the name and its closing zero
            // are present. With any shorter cut kPastEnd is expected even if the bad character is
            // already there: a name is judged only once it has been read to its end.
            if (c.result == Result::kBadName && cut >= c.message.size() - 4) {
                continue;  // the name is whole and still bad
            }
            EXPECT_EQ(ParseDNSQuestion(shorter.data(), shorter.size(), question), expected);
        }
    }
}

TEST(DNSMessageParser, HeaderFlags) {
    // The opcode is bits 3 to 6 of the third byte, so 0x08 is opcode 1; the top bit, 0x80 in the
    // next message, marks a response.
    const Bytes iquery{0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes reply{0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DNSOpcode(iquery.data()), 1);
    EXPECT_FALSE(IsDNSResponse(iquery.data()));
    EXPECT_EQ(DNSOpcode(reply.data()), 0);
    EXPECT_TRUE(IsDNSResponse(reply.data()));
}

// One trailing dot is accepted and adds nothing. Failure is an empty vector, which cannot be
// mistaken for a name because even the root encodes to one zero byte. The longest label gives 1 +
// 63 + 1 = 65 bytes.
TEST(DNSMessageParser, EncodesNames) {
    EXPECT_EQ(EncodeDNSName("ab.c"), (Bytes{2, 'a', 'b', 1, 'c', 0}));
    EXPECT_EQ(EncodeDNSName("ab.c."), (Bytes{2, 'a', 'b', 1, 'c', 0}));
    EXPECT_EQ(EncodeDNSName(""), (Bytes{0}));
    EXPECT_TRUE(EncodeDNSName("a..b").empty());
    EXPECT_TRUE(EncodeDNSName(".").empty());
    EXPECT_TRUE(EncodeDNSName(std::string(64, 'x')).empty());
    EXPECT_EQ(EncodeDNSName(std::string(63, 'x')).size(), 65u);
}

// Flags: TC, AD, Z cleared; RD, CD, opcode kept; QR, AA, RA set.
TEST(DNSMessageParser, ErrorRepliesCutAfterTheQuestionWhenItWasRead) {
    Bytes message = Query(Join({Label("x"), {0}, {0, 15, 0, 1}, {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 0}}));
    message[2] |= 0x02;  // TC
    message[3] = 0x70;   // Z, AD, CD
    message[5] = 2;      // QDCOUNT 2
    message[11] = 1;     // ARCOUNT 1 (the OPT record)
    std::size_t length = message.size();
    // The question ends at 12 + 3 + 4 = 19. Passing that end drops the OPT record behind it, and
    // the counts must then shrink to one question and no additional record.
    SetDNSErrorReply(message.data(), length, kDNSFormatError, 19);
    EXPECT_EQ(length, 19u);
    // 0x85 is QR 0x80, AA 0x04 and the kept RD 0x01. 0x91 is RA 0x80, the kept CD 0x10 and code 1
    // for a format error.
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 12),
              (Bytes{0x12, 0x34, 0x85, 0x91, 0, 1, 0, 0, 0, 0, 0, 0}));

    Bytes iquery = Query(Join({Label("x"), {0}, kTypeA}));
    iquery[2] = 0x08;
    length = iquery.size();
    // An end of 0 says that no question was parsed, so there is no point to cut at and the length
    // stays.
    SetDNSErrorReply(iquery.data(), length, kDNSNotImplemented, 0);
    EXPECT_EQ(length, iquery.size()) << "an unread question is echoed as received";
    // QR 0x80, the kept opcode bits 0x08 and AA 0x04; RD stays clear because the query did not set
    // it. The next byte is RA with code 4.
    EXPECT_EQ(iquery[2], 0x8C);
    EXPECT_EQ(iquery[3], 0x84);
}

TEST(DNSMessageParser, ShortMessageBecomesAHeader) {
    // Only 5 bytes count as received, but the array has room for a full header: the reply is grown
    // to 12 bytes in place. The stray 0x55 in the count field must come out as zero.
    BYTE message[kDNSHeaderSize] = {0xAB, 0xCD, 0x00, 0x00, 0x55};
    std::size_t length = 5;
    SetDNSErrorReply(message, length, kDNSFormatError, 0);
    EXPECT_EQ(length, kDNSHeaderSize);
    EXPECT_EQ(Bytes(message, message + 12), (Bytes{0xAB, 0xCD, 0x84, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DNSMessageParser, AnswerFollowsTheFirstQuestion) {
    Bytes message = Query(Join({Label("KeLvAnE"), {0}, kTypeA, {0, 0, 41, 16, 0, 0, 0, 0, 0, 0, 0}}));
    message[11] = 1;
    message.resize(kDNSMaxMessage);
    // The received length, 25 for the question and 11 for the OPT record. It is set by hand
    // because size() is now the capacity.
    std::size_t length = 36;
    const BYTE address[4] = {10, 0, 0, 1};
    ASSERT_TRUE(SetDNSAnswer(message.data(), length, kDNSMaxMessage, 25, "KeLvAnE", address));
    // The owner name takes 1 + 7 + 1 = 9 bytes; type, class, TTL, data length and address take 2 +
    // 2 + 4 + 2 + 4 = 14.
    EXPECT_EQ(length, 25u + 9 + 14);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 12),
              (Bytes{0x12, 0x34, 0x85, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}));
    // The owner is written out in full with its letter case kept, not as a pointer to the
    // question.
    EXPECT_EQ(Bytes(message.begin() + 25, message.begin() + static_cast<std::ptrdiff_t>(length)),
              Join({Label("KeLvAnE"), {0}, {0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 10, 0, 0, 1}}));
}

TEST(DNSMessageParser, AnswerOverTheLimitSendsNothing) {
    Bytes message = Query(Join({Label("a"), {0}, kTypeA}));
    std::size_t length = message.size();
    const BYTE address[4] = {1, 2, 3, 4};
    // The reply would need 19 + 3 + 14 = 36 bytes and the limit is 29. The vector holds only 19,
    // so the refusal must come before anything is written.
    EXPECT_FALSE(SetDNSAnswer(message.data(), length, message.size() + 10, 19, "a", address));
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace kelvane
