/*
 * Sends an echo request that is only a header and reads the same socket until the matching reply
 * comes or the deadline passes. Open decides the kind of socket, and m_Raw then tells IsOurReply
 * whether to skip an IP header and compare the identifier. Send stores the sequence number that
 * IsOurReply looks for, so an object has one request in flight at a time, and a late reply to an
 * earlier one is passed over.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kelvane {

namespace {

constexpr std::size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence

// Shared by all objects: raw sockets of one process use the same identifier, so the sequence
// number is what tells their requests apart. It wraps from 65535 to 0.
std::atomic<WORD> nextSequence{1};

// The complement of the sum of big-endian 16-bit words. Identifier 0x1234 and sequence 1 give
// 0x0800 + 0x1234 + 0x0001 = 0x1A35, so the result is 0xE5CA.
WORD InternetChecksum(const unsigned char* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    }
    // Folding can itself carry, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<WORD>(~sum);
}

}  // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::Open() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    bool raw = false;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<IcmpEcho> echo(new IcmpEcho(fd, raw));
    // The kernel puts its own identifier (the socket's port) into requests of an echo socket and
    // matches replies by it; on a raw socket we choose one and match it ourselves.
    echo->m_Identifier = static_cast<WORD>(::getpid() & 0xFFFF);
    return echo;
}

IcmpEcho::~IcmpEcho() {
    ::close(m_Fd);
}

bool IcmpEcho::Send(DWORD address, int ttl, int typeOfService) {
    if (::setsockopt(m_Fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(m_Fd, IPPROTO_IP, IP_TOS, &typeOfService, sizeof typeOfService) != 0) {
        return false;
    }
    m_Sequence = nextSequence.fetch_add(1);
    unsigned char request[kHeaderSize] = {ICMP_ECHO, 0, 0, 0};
    request[4] = static_cast<unsigned char>(m_Identifier >> 8);
    request[5] = static_cast<unsigned char>(m_Identifier);
    request[6] = static_cast<unsigned char>(m_Sequence >> 8);
    request[7] = static_cast<unsigned char>(m_Sequence);
    // Taken while the two checksum bytes are still zero, as the sum requires.
    const WORD checksum = InternetChecksum(request, sizeof request);
    request[2] = static_cast<unsigned char>(checksum >> 8);
    request[3] = static_cast<unsigned char>(checksum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    return ::sendto(m_Fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(sizeof request);
}

bool IcmpEcho::IsOurReply(const unsigned char* packet, long length, DWORD address) const {
    const unsigned char* icmp = packet;
    if (m_Raw) {
        // A raw socket hands over the IP header too, and every ICMP message the machine receives.
        if (length < 20) {
            return false;
        }
        // The low four bits give the header length in 32-bit words: 0x45 means 5 x 4 = 20 bytes,
        // and options can raise it to 60.
        const std::size_t ipHeader = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        DWORD source = 0;
        std::memcpy(&source, packet + 12, sizeof source);
        if (ipHeader < 20 || static_cast<std::size_t>(length) < ipHeader + kHeaderSize ||
            ntohl(source) != address) {
            return false;
        }
        icmp += ipHeader;
        length -= static_cast<long>(ipHeader);
    }
    if (length < static_cast<long>(kHeaderSize) || icmp[0] != ICMP_ECHOREPLY) {
        return false;
    }
    const WORD sequence = static_cast<WORD>(icmp[6] << 8 | icmp[7]);
    const WORD identifier = static_cast<WORD>(icmp[4] << 8 | icmp[5]);
    // On an echo socket the identifier is the kernel's and would not equal m_Identifier, so it
    // counts only on a raw one.
    return sequence == m_Sequence && (!m_Raw || identifier == m_Identifier);
}

bool IcmpEcho::Echo(DWORD address, int ttl, int typeOfService, DWORD timeoutMs) {
    if (!Send(address, ttl, typeOfService)) {
        return false;
    }
    // One deadline for the whole wait: signals and foreign packets lead to another round but do
    // not lengthen it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rounded up, so that with 0.3 ms left poll still waits 1 ms instead of the wait ending
        // early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd watch{m_Fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // A longer packet is cut off, which does no harm: the match needs at most 60 + 8 bytes.
        unsigned char packet[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Must not block even after poll: a datagram reported as ready can be dropped before it is
        // read, and the wait would then outlast the deadline.
        const ssize_t got = ::recvfrom(m_Fd, packet, sizeof packet, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            // An echo socket reports an ICMP error for its request as a failed receive.
            return false;
        }
        if (ntohl(from.sin_addr.s_addr) == address && IsOurReply(packet, got, address)) {
            return true;
        }
    }
}

}  // namespace kelvane
