#pragma once
// A plain listening TCP socket on 127.0.0.1 with a port of the system's choice, for tests that play
// the server end with system calls.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win_types.h"

namespace kelvane::test {

class LoopbackListener {
  public:
    explicit LoopbackListener(int backlog = 4) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_Fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(m_Fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    WORD Port() const { return m_Port; }
    // The next connection's descriptor, for the caller to close.
    int Accept() { return ::accept(m_Fd, nullptr, nullptr); }

  private:
    int m_Fd = -1;
    WORD m_Port = 0;
};

}  // namespace kelvane::test
