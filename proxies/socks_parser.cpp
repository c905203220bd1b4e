/*
 * Turns raw client bytes into owned message structs and writes the one header that goes back in
 * front of datagrams. Each walk checks that a length byte has arrived before reading it, then that
 * everything it announces has arrived, and copies fields out last, so the caller may shift its
 * buffer once the walk returns. No state is kept between calls: after an incomplete result the
 * caller gathers more bytes and walks again from the first one. The datagram walk reuses the
 * version 5 request walk.
 */
#include "proxies/socks_parser.h"

#include <algorithm>

#include "foundation/text_helpers.h"

namespace kelvane {

namespace {

WORD PortAt(const std::uint8_t* data) {
    return static_cast<WORD>((data[0] << 8) | data[1]);
}

DWORD AddressAt(const std::uint8_t* data) {
    return (DWORD{data[0]} << 24) | (DWORD{data[1]} << 16) | (DWORD{data[2]} << 8) | DWORD{data[3]};
}

template <typename Message>
SOCKSParsed<Message> Complete(std::size_t size, Message message) {
    return {SOCKSParse::kComplete, size, std::move(message)};
}

constexpr std::size_t kSOCKS4FixedSize = 8;
constexpr std::size_t kSOCKS5HeadSize = 4;

}  // namespace

bool SOCKS5Greeting::Offers(BYTE method) const {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

SOCKSParsed<SOCKS4Request> ParseSOCKS4Request(const std::uint8_t* data, std::size_t length,
                                              std::size_t limit) {
    if (length < kSOCKS4FixedSize) {
        return {};
    }
    // The version byte is not tested here; the session picks this walk by it. `limit` must be at
    // least 8, or the search would start behind its end.
    const std::uint8_t* userStart = data + kSOCKS4FixedSize;
    const std::uint8_t* end = data + std::min(length, limit);
    const std::uint8_t* nul = std::find(userStart, end, 0);
    if (nul == end) {
        // The user id fills the whole buffer and still does not end.
        return {length >= limit ? SOCKSParse::kMalformed : SOCKSParse::kIncomplete, 0, {}};
    }
    SOCKS4Request request;
    request.command = data[1];
    request.port = PortAt(data + 2);
    request.address = AddressAt(data + 4);
    request.userId.assign(userStart, nul);
    // The terminating NUL counts as part of the message: with user id "bob" it sits at offset 11
    // and the size is 12.
    return Complete(static_cast<std::size_t>(nul - data) + 1, std::move(request));
}

SOCKSParsed<SOCKS5Greeting> ParseSOCKS5Greeting(const std::uint8_t* data, std::size_t length) {
    // The order of the two tests matters, as data[1] may be read only once two bytes are there. A
    // count of 0 completes at size 2 with no methods.
    if (length < 2 || length < 2u + data[1]) {
        return {};
    }
    SOCKS5Greeting greeting;
    greeting.methods.assign(data + 2, data + 2 + data[1]);
    return Complete(2u + data[1], std::move(greeting));
}

SOCKSParsed<SOCKSLogOn> ParseSOCKSLogOn(const std::uint8_t* data, std::size_t length) {
    if (length < 2) {
        return {};
    }
    const std::size_t userLength = data[1];
    // The 3 covers version and both length bytes, so passing this test proves that the password's
    // length byte is present. For lengths 3 and 4 that byte is at offset 5, the password starts at
    // 6 and the size is 10.
    if (length < 3 + userLength) {
        return {};
    }
    const std::size_t passwordLength = data[2 + userLength];
    const std::size_t size = 3 + userLength + passwordLength;
    if (length < size) {
        return {};
    }
    SOCKSLogOn logOn;
    logOn.userName.assign(data + 2, data + 2 + userLength);
    logOn.password.assign(data + 3 + userLength, data + size);
    return Complete(size, std::move(logOn));
}

SOCKSParsed<SOCKS5Request> ParseSOCKS5Request(const std::uint8_t* data, std::size_t length) {
    if (length < kSOCKS5HeadSize) {
        return {};
    }
    SOCKS5Request request;
    request.version = data[0];
    request.command = data[1];
    request.addressType = data[3];
    std::size_t size = kSOCKS5HeadSize;
    switch (request.addressType) {
        case SOCKS5Request::kIPv4:
            size += 4;
            break;
        case SOCKS5Request::kDomainName:
            if (length < kSOCKS5HeadSize + 1) {
                return {};
            }
            // Adds the length byte itself and the name: "a.com" gives 4 + 1 + 5 = 10, which is
            // also the offset of the port, and the whole message takes 12.
            size += 1u + data[kSOCKS5HeadSize];
            break;
        default:
            // Completing here lets the datagram walk tell a foreign address type from a header
            // that is merely short.
            return Complete(size, std::move(request));
    }
    if (length < size + 2) {
        return {};
    }
    if (request.addressType == SOCKS5Request::kIPv4) {
        request.address = AddressAt(data + kSOCKS5HeadSize);
    } else {
        request.domainName.assign(data + kSOCKS5HeadSize + 1, data + size);
    }
    request.port = PortAt(data + size);
    return Complete(size + 2, std::move(request));
}

SOCKSParsed<SOCKSDatagramHeader> ParseSOCKSDatagramHeader(const std::uint8_t* data, std::size_t length) {
    // The layout of a version 5 request, with RSV RSV FRAG in place of VER CMD RSV.
    SOCKSParsed<SOCKSDatagramHeader> parsed;
    // Set before the walk can fail, because the session judges the fragment number ahead of the
    // status.
    if (length >= 3) {
        parsed.message.fragment = data[2];
    }
    auto request = ParseSOCKS5Request(data, length);
    if (request.status != SOCKSParse::kComplete) {
        return parsed;
    }
    parsed.message.addressType = request.message.addressType;
    if (request.message.addressType != SOCKS5Request::kIPv4 &&
        request.message.addressType != SOCKS5Request::kDomainName) {
        parsed.status = SOCKSParse::kMalformed;
        return parsed;
    }
    parsed.status = SOCKSParse::kComplete;
    // The payload starts at this offset, 10 for an IPv4 destination.
    parsed.size = request.size;
    parsed.message.address = request.message.address;
    parsed.message.domainName = std::move(request.message.domainName);
    parsed.message.port = request.message.port;
    return parsed;
}

// The caller provides the 10 bytes directly in front of the payload, so header and data leave in
// one send.
void WriteSOCKSDatagramHeader(std::uint8_t* at, DWORD address, WORD port) {
    at[0] = 0;
    at[1] = 0;
    at[2] = 0;
    at[3] = SOCKS5Request::kIPv4;
    at[4] = static_cast<std::uint8_t>(address >> 24);
    at[5] = static_cast<std::uint8_t>(address >> 16);
    at[6] = static_cast<std::uint8_t>(address >> 8);
    at[7] = static_cast<std::uint8_t>(address);
    at[8] = static_cast<std::uint8_t>(port >> 8);
    at[9] = static_cast<std::uint8_t>(port);
}

bool IsZeroNetworkAddress(DWORD address) {
    return (address >> 24) == 0;
}

bool IsPlainHTTPRequestStart(const std::uint8_t* data, std::size_t length) {
    if (length < kHTTPTestSize) {
        return false;
    }
    const std::string start(reinterpret_cast<const char*>(data), 4);
    return EqualsIgnoringCase(start, "GET ") || EqualsIgnoringCase(start, "HEAD") ||
           EqualsIgnoringCase(start, "POST");
}

}  // namespace kelvane
