#pragma once
// A plain blocking TCP client of the engine tests, on 127.0.0.1, with a receive time-out of 5 s;
// from another address of the loop-back network when `source` names one, to another when
// `destination` does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/win_types.h"

namespace kelvane::test {

class LoopbackClient {
  public:
    explicit LoopbackClient(WORD port, const char* source = nullptr, const char* destination = nullptr) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{5, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                return;
            }
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (destination != nullptr) {
            ::inet_pton(AF_INET, destination, &to.sin_addr);
        }
        m_Connected = ::connect(m_Fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~LoopbackClient() { Close(); }
    bool Connected() const { return m_Connected; }
    int Fd() const { return m_Fd; }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // Up to `size` bytes; "" at the end of the stream or after the time-out.
    std::string Receive(std::size_t size) {
        std::string text;
        while (text.size() < size) {
            char buffer[256];
            const ssize_t count = ::recv(m_Fd, buffer, std::min(sizeof buffer, size - text.size()), 0);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }
    // True when the gateway ends the connection (end of stream or reset) within the time-out.
    bool SeesEnd() {
        char byte;
        const ssize_t count = ::recv(m_Fd, &byte, 1, 0);
        return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void Close() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }

  private:
    int m_Fd = -1;
    bool m_Connected = false;
};

}  // namespace kelvane::test
