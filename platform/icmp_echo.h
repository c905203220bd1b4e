#pragma once
// One ICMP echo request and its reply, over the Linux ICMP echo socket (a datagram socket of the
// ICMP protocol, allowed to the groups in net.ipv4.ping_group_range) or, where that is refused, a
// raw ICMP socket (needs CAP_NET_RAW).
//
// Threads: an IcmpEcho object is used by one thread at a time; separate objects may be used at once.

#include <memory>

#include "platform/win_types.h"

namespace kelvane {

class IcmpEcho {
  public:
    // An open echo handle, or null when neither kind of socket can be opened.
    static std::unique_ptr<IcmpEcho> Open();

    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Sends one echo request without data to `address` (host order) with the given time to live and
    // type of service, and waits at most `timeoutMs` for the matching echo reply. True only when it
    // came back; an ICMP error, a failed send and the time running out all answer false. Blocks.
    bool Echo(DWORD address, int ttl, int typeOfService, DWORD timeoutMs);

  private:
    IcmpEcho(int fd, bool raw) : m_Fd(fd), m_Raw(raw) {}

    bool Send(DWORD address, int ttl, int typeOfService);
    // True when the datagram in `packet` is the reply to our request from `address`.
    bool IsOurReply(const unsigned char* packet, long length, DWORD address) const;

    int m_Fd;
    bool m_Raw;
    WORD m_Identifier = 0;
    WORD m_Sequence = 0;
};

}  // namespace kelvane
