/*
 * Reads the first question out of a DNS query held in a byte buffer and turns that same buffer
 * into the reply. ParseDNSQuestion yields the dotted name and the offset where the question ends;
 * SetDNSErrorReply and SetDNSAnswer take that offset to cut off whatever followed the question.
 * Both set the header through one helper, which derives the reply's flags from the query's, so the
 * query header must still be in place when they run. No state is kept between calls.
 */
#include "netservices/dns_message_parser.h"

#include <cstring>

namespace kelvane {

namespace {

constexpr BYTE kPointerBits = 0xC0;
constexpr std::size_t kMaxLabel = 63;

WORD ReadWord(const BYTE* at) {
    return static_cast<WORD>((at[0] << 8) | at[1]);
}

void WriteWord(BYTE* at, WORD value) {
    at[0] = static_cast<BYTE>(value >> 8);
    at[1] = static_cast<BYTE>(value);
}

bool IsHostLabelByte(BYTE c) {
    // Bytes from 0x80 up pass; a dot inside a label is refused because it would read as a
    // separator once the labels are joined.
    return c > 0x20 && c != 0x7F && c != '.';
}

// The reply's flags over the query's: QR, AA, RA set; TC, Z, AD cleared; opcode, RD, CD kept.
void SetReplyHeader(BYTE* message, BYTE code, WORD answers) {
    // Query flags 0x01 0x20 with code 3 become 0x85 0x83.
    message[2] = static_cast<BYTE>((message[2] & 0x79) | 0x84);
    message[3] = static_cast<BYTE>((message[3] & 0x10) | 0x80 | (code & 0x0F));
    WriteWord(message + 6, answers);
    WriteWord(message + 8, 0);
    WriteWord(message + 10, 0);
}

}  // namespace

bool IsDNSResponse(const BYTE* message) {
    return (message[2] & 0x80) != 0;
}

int DNSOpcode(const BYTE* message) {
    return (message[2] >> 3) & 0x0F;
}

// On kBadName the question is still filled in, so m_End can serve an error reply; on kPastEnd
// m_End stays 0, which SetDNSErrorReply takes as no question read.
DNSQuestionResult ParseDNSQuestion(const BYTE* message, std::size_t length, DNSQuestion& question) {
    question = DNSQuestion{};
    std::size_t position = kDNSHeaderSize;
    std::size_t end = 0;  // where the name ends in the message itself, once known
    bool badName = false;
    for (std::size_t step = 0;; ++step) {
        // The step limit ends pointer loops; the position test also catches pointers that lead
        // outside the message.
        if (step >= kMaxNameSteps || position >= length) {
            return DNSQuestionResult::kPastEnd;
        }
        const BYTE b = message[position];
        // Either top bit selects this branch, so a length byte further down is at most 63.
        if ((b & kPointerBits) != 0) {
            if (position + 1 >= length) {
                return DNSQuestionResult::kPastEnd;
            }
            // Only the first pointer fixes the end, since later bytes are read elsewhere; 0 can
            // mean unknown because names start at offset 12.
            if (end == 0) {
                end = position + 2;
            }
            position = static_cast<std::size_t>(((b & 0x3F) << 8) | message[position + 1]);
            continue;
        }
        if (b == 0) {
            if (end == 0) {
                end = position + 1;
            }
            break;
        }
        if (position + 1 + b > length) {
            return DNSQuestionResult::kPastEnd;
        }
        if (!question.m_Name.empty()) {
            question.m_Name += '.';
        }
        for (std::size_t i = 0; i < b; ++i) {
            const BYTE c = message[position + 1 + i];
            badName = badName || !IsHostLabelByte(c);
            question.m_Name += static_cast<char>(c);
        }
        position += 1 + b;
    }
    if (end + 4 > length) {
        return DNSQuestionResult::kPastEnd;
    }
    question.m_Type = ReadWord(message + end);
    question.m_Class = ReadWord(message + end + 2);
    question.m_End = end + 4;
    if (badName || question.m_Name.size() > kMaxDNSNameLength) {
        return DNSQuestionResult::kBadName;
    }
    return DNSQuestionResult::kComplete;
}

std::vector<BYTE> EncodeDNSName(const std::string& name) {
    std::vector<BYTE> out;
    std::size_t start = 0;
    // "a.bc" gives 1 'a' 2 'b' 'c' 0; after a trailing dot, start equals the size and the loop
    // ends. An empty name gives the single 0 byte.
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        const std::size_t size = dot - start;
        if (size == 0 || size > kMaxLabel) {
            return {};
        }
        out.push_back(static_cast<BYTE>(size));
        out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                   name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

void SetDNSErrorReply(BYTE* message, std::size_t& length, BYTE code, std::size_t questionEnd) {
    if (length < kDNSHeaderSize) {
        // No question was received: the counts are all 0.
        std::memset(message + length, 0, kDNSHeaderSize - length);
        WriteWord(message + 4, 0);
        length = kDNSHeaderSize;
    }
    SetReplyHeader(message, code, 0);
    if (questionEnd > 0 && questionEnd <= length) {
        WriteWord(message + 4, 1);
        length = questionEnd;
    }
}

bool SetDNSAnswer(BYTE* message, std::size_t& length, std::size_t capacity, std::size_t questionEnd,
                  const std::string& name, const BYTE (&address)[4]) {
    const std::vector<BYTE> owner = EncodeDNSName(name);
    // TYPE, CLASS, TTL, RDLENGTH, RDATA.
    constexpr std::size_t kFixedPart = 2 + 2 + 4 + 2 + 4;
    // Tested before any write, so a refusal changes only the length. For "example.com" with
    // questionEnd 29, the owner takes 13 bytes and the reply 29 + 13 + 14 = 56.
    if (owner.empty() || questionEnd > length || questionEnd + owner.size() + kFixedPart > capacity) {
        length = 0;
        return false;
    }
    SetReplyHeader(message, kDNSNoError, 1);
    WriteWord(message + 4, 1);
    BYTE* at = message + questionEnd;
    std::memcpy(at, owner.data(), owner.size());
    at += owner.size();
    const BYTE fixed[kFixedPart] = {0, 1, 0, 1,          0,          0,          0,
                                    0, 0, 4, address[0], address[1], address[2], address[3]};
    std::memcpy(at, fixed, kFixedPart);
    length = questionEnd + owner.size() + kFixedPart;
    return true;
}

}  // namespace kelvane
