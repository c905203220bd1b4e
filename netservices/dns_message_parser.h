#pragma once
// The walk over one DNS query datagram (RFC 1035) and the in-place rewrites that turn it into the
// reply. Pure: it touches no socket and reads nothing outside [message, message + length), so a
// datagram cut anywhere, or one whose pointers lead outside it, ends in a format error, never in a
// read past its end.
//
// The question's name is walked from offset 12, at most kMaxNameSteps labels and pointers; QTYPE and
// QCLASS follow the name where it ends in the message itself (after the first pointer, or after the
// terminating 0 byte). A name longer than 253 characters, or one with a label that holds ".", NUL or
// another control byte, is refused: it could not be answered under its own name, and a look-up would
// stop at the NUL.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr std::size_t kDNSHeaderSize = 12;
inline constexpr std::size_t kDNSMaxMessage = 1024;
inline constexpr std::size_t kMaxNameSteps = 255;
inline constexpr std::size_t kMaxDNSNameLength = 253;

enum DNSResponseCode : BYTE {
    kDNSNoError = 0,
    kDNSFormatError = 1,
    kDNSServerFailure = 2,
    kDNSNameError = 3,
    kDNSNotImplemented = 4,
};

struct DNSQuestion {
    std::string m_Name;
    WORD m_Type = 0;
    WORD m_Class = 0;
    // The offset just past QCLASS: where the first question ends.
    std::size_t m_End = 0;
};

enum class DNSQuestionResult {
    kComplete,
    // A label, pointer, QTYPE or QCLASS would lie beyond the message, or the walk took too many steps.
    kPastEnd,
    // The name is too long or one of its labels holds a byte a host name cannot hold.
    kBadName,
};

// The header fields read here; `length` must be at least kDNSHeaderSize.
bool IsDNSResponse(const BYTE* message);
int DNSOpcode(const BYTE* message);

DNSQuestionResult ParseDNSQuestion(const BYTE* message, std::size_t length, DNSQuestion& question);

// The label form of a dotted name (a trailing dot allowed), ending with the 0 byte; empty when a
// label is empty or longer than 63 bytes.
std::vector<BYTE> EncodeDNSName(const std::string& name);

// Rewrites the header into an error reply with `code`: QR, AA and RA set; TC, AD and Z cleared; RD,
// CD, the ID and the opcode kept; ANCOUNT, NSCOUNT and ARCOUNT 0. `questionEnd` above 0 (the question
// was read) cuts the reply after the first question with QDCOUNT 1; 0 keeps the received length. A
// message under 12 bytes becomes a 12-byte header. `length` is the bytes in use and becomes the
// reply's; `message` holds at least kDNSHeaderSize bytes.
void SetDNSErrorReply(BYTE* message, std::size_t& length, BYTE code, std::size_t questionEnd);

// Rewrites the message into an answer: the reply header (RCODE 0, ANCOUNT 1), cut after the first
// question, then one A record of `name` with TTL 0 and the 4 bytes of `address` (network order).
// False, leaving `length` 0, when the reply would exceed `capacity` or the name has no label form.
bool SetDNSAnswer(BYTE* message, std::size_t& length, std::size_t capacity, std::size_t questionEnd,
                  const std::string& name, const BYTE (&address)[4]);

}  // namespace kelvane
