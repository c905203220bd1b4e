#pragma once
// The walk over one DHCP request datagram (RFC 2131, options RFC 2132). Pure: it touches no socket
// and reads nothing at or past `length`, so a datagram cut anywhere ends the walk, never a read past
// its end.
//
// Only BOOTREQUESTs of at least the fixed part and the magic cookie (240 bytes) are requests; anything
// else is answered with nothing. The options field is walked from byte 240: PAD is skipped, END ends
// the walk, and an option whose data would run past the datagram ends it unread. The cookie itself is
// not examined. Kept: 12 host name (up to its first NUL), 50 requested address and 54 server
// identifier (exactly 4 bytes, else taken as absent: a short one would read the next option as an
// address), 53 message type (absent without data), 55 parameter request list.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr std::size_t kDHCPOptionsStart = 240;
inline constexpr std::size_t kDHCPMaxMessage = 1024;
inline constexpr BYTE kBootRequest = 1;
inline constexpr BYTE kBootReply = 2;

enum DHCPOptionCode : BYTE {
    kDHCPPad = 0,
    kDHCPSubnetMask = 1,
    kDHCPRouter = 3,
    kDHCPDomainServer = 6,
    kDHCPHostName = 12,
    kDHCPRequestedAddress = 50,
    kDHCPLeaseTime = 51,
    kDHCPOverload = 52,
    kDHCPMessageType = 53,
    kDHCPServerIdentifier = 54,
    kDHCPParameterList = 55,
    kDHCPEnd = 255,
};

enum DHCPMessageType : BYTE {
    kDHCPNoType = 0,
    kDHCPDiscover = 1,
    kDHCPOffer = 2,
    kDHCPRequest = 3,
    kDHCPDecline = 4,
    kDHCPAck = 5,
    kDHCPNak = 6,
    kDHCPRelease = 7,
};

struct DHCPRequestFields {
    // Dotted texts of ciaddr and giaddr.
    std::string m_ClientAddress;
    std::string m_RelayAddress;
    // The first hlen bytes of chaddr (at most 16), "%02X" each.
    std::string m_HardwareAddress;
    std::string m_HostName;
    // Dotted; empty when absent.
    std::string m_RequestedAddress;
    std::string m_ServerIdentifier;
    BYTE m_MessageType = kDHCPNoType;
    std::vector<BYTE> m_ParameterRequestList;

    // Option 50 when given, else ciaddr.
    const std::string& WantedAddress() const {
        return m_RequestedAddress.empty() ? m_ClientAddress : m_RequestedAddress;
    }
};

// The request's fields; nothing for a datagram that is no request (op other than 1, under 240 bytes).
std::optional<DHCPRequestFields> ParseDHCPRequest(const BYTE* message, std::size_t length);

// Where the options field ends: the offset of its END, or `length` when none comes before the end.
std::size_t DHCPOptionsEnd(const BYTE* message, std::size_t length);

}  // namespace kelvane
