#pragma once
// The pure part of the SOCKS intake: the walk over the four client messages of SOCKS 4 and 5 (the
// version 4 request, the version 5 greeting, the RFC 1929 log-on and the version 5 request). Each
// walk looks at the bytes received so far and says whether they hold the whole message, how long
// it is, and what it says. Nothing here touches a session or a socket, so a message split at any
// byte, or followed by the next one, can be checked as a table.
//
// Rules every walk keeps:
// 1. Nothing beyond `length` bytes is read; a length byte that points past them makes the message
//    incomplete, never longer.
// 2. kComplete gives the message's own length in `size`; the bytes after it belong to what follows.
// 3. A message that cannot become complete within `limit` bytes (the session's buffer) is
//    kMalformed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

enum class SOCKSParse { kIncomplete, kComplete, kMalformed };

// VN 4, CD, DSTPORT, DSTIP, USERID, NUL.
struct SOCKS4Request {
    BYTE command = 0;
    WORD port = 0;
    DWORD address = 0;  // host order
    std::string userId;
};

// VER 5, NMETHODS, METHODS.
struct SOCKS5Greeting {
    std::vector<BYTE> methods;
    bool Offers(BYTE method) const;
};

// VER (any), ULEN, UNAME, PLEN, PASSWD.
struct SOCKSLogOn {
    std::string userName;
    std::string password;
};

// VER 5, CMD, RSV, ATYP, DST.ADDR, DST.PORT. For an address type other than 1 and 3 only the first
// four bytes are walked: the type is all the session needs to refuse it.
struct SOCKS5Request {
    static constexpr BYTE kIPv4 = 1;
    static constexpr BYTE kDomainName = 3;

    BYTE version = 0;
    BYTE command = 0;
    BYTE addressType = 0;
    DWORD address = 0;  // host order; for kIPv4
    std::string domainName;
    WORD port = 0;
};

template <typename Message>
struct SOCKSParsed {
    SOCKSParse status = SOCKSParse::kIncomplete;
    std::size_t size = 0;
    Message message;
};

SOCKSParsed<SOCKS4Request> ParseSOCKS4Request(const std::uint8_t* data, std::size_t length,
                                              std::size_t limit);
SOCKSParsed<SOCKS5Greeting> ParseSOCKS5Greeting(const std::uint8_t* data, std::size_t length);
SOCKSParsed<SOCKSLogOn> ParseSOCKSLogOn(const std::uint8_t* data, std::size_t length);
SOCKSParsed<SOCKS5Request> ParseSOCKS5Request(const std::uint8_t* data, std::size_t length);

// RSV (2), FRAG, ATYP, DST.ADDR, DST.PORT: the header in front of every datagram of a UDP
// association. A datagram shorter than its header is kIncomplete (datagrams come whole, so it is
// never completed); an address type other than 1 and 3 is kMalformed. `fragment` is set whenever the
// first three bytes are there.
struct SOCKSDatagramHeader {
    // The header that the relay writes in front of a datagram for the client.
    static constexpr std::size_t kReplySize = 10;

    BYTE fragment = 0;
    BYTE addressType = 0;
    DWORD address = 0;  // host order; for kIPv4
    std::string domainName;
    WORD port = 0;
};

SOCKSParsed<SOCKSDatagramHeader> ParseSOCKSDatagramHeader(const std::uint8_t* data, std::size_t length);
// Writes at `at` the 10 bytes of the header naming the sender `address` (host order) and `port`.
void WriteSOCKSDatagramHeader(std::uint8_t* at, DWORD address, WORD port);

// Whether `address` (host order) lies in 0.0.0.0/8, which names no destination; version 4a marks
// a request that names its host after the user id with 0.0.0.x.
bool IsZeroNetworkAddress(DWORD address);

// The first data of a CONNECT that the WWW proxy takes over: at least kHTTPTestSize bytes, of which
// the first four are "GET ", "HEAD" or "POST" in any case. Fewer bytes are never a request.
inline constexpr std::size_t kHTTPTestSize = 6;
bool IsPlainHTTPRequestStart(const std::uint8_t* data, std::size_t length);

}  // namespace kelvane
