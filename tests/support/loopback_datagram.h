/*
 * The constructor binds one UDP socket and records its port for Port(). SendTo and Receive share
 * that socket, so a peer that answers the sender's address is heard here.
 */
#pragma once
// A plain datagram socket of the engine tests, bound to a free port of 127.0.0.1, with a receive
// time-out (5 s unless set).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/win_types.h"

namespace kelvane::test {

class LoopbackDatagram {
  public:
    LoopbackDatagram() {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        SetWait(5000);
        sockaddr_in at = Address(0);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        // Binding to port 0 let the system choose, so the real port has to be read back.
        socklen_t size = sizeof at;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&at), &size);
        m_Port = ntohs(at.sin_port);
    }
    ~LoopbackDatagram() { ::close(m_Fd); }
    // A copy would close the same descriptor a second time.
    LoopbackDatagram(const LoopbackDatagram&) = delete;
    LoopbackDatagram& operator=(const LoopbackDatagram&) = delete;

    WORD Port() const { return m_Port; }
    void SetWait(int waitMs) {
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. A wait
        // of 0 means no time-out at all.
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    void SendTo(WORD port, const std::string& data) {
        const sockaddr_in to = Address(port);
        ::sendto(m_Fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // One datagram and its sender's port; "" with port 0 after the time-out.
    std::string Receive(WORD* fromPort = nullptr) {
        // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
        char buffer[65536];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t count =
            ::recvfrom(m_Fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        // An empty datagram also returns "", so the port is what tells it from a time-out.
        if (fromPort != nullptr) {
            *fromPort = count < 0 ? 0 : ntohs(from.sin_port);
        }
        return count < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(count));
    }

  private:
    static sockaddr_in Address(WORD port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return at;
    }

    int m_Fd = -1;
    WORD m_Port = 0;
};

}  // namespace kelvane::test
