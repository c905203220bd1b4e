#pragma once
// One raw end of a connected pair for the WWW session tests: the test joins a session's socket to it
// and plays the browser or the server with plain system calls.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "foundation/x1_socket.h"
#include "tests/support/loopback_listener.h"

namespace kelvane::test {

// One end of a connected pair for the test, with a receive time-out.
class RawEnd {
  public:
    RawEnd() = default;
    explicit RawEnd(int fd) : m_Fd(fd) {
        timeval wait{0, 300000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    RawEnd(RawEnd&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    RawEnd& operator=(RawEnd&& other) noexcept {
        Close();
        m_Fd = std::exchange(other.m_Fd, -1);
        return *this;
    }
    ~RawEnd() { Close(); }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Everything that comes before a pause of 300 ms or the end of the stream.
    std::string ReceiveAll() {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    void Close() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    int Fd() const { return m_Fd; }

  private:
    int m_Fd = -1;
};

// Connects `socket` to a new raw end over 127.0.0.1.
inline RawEnd Join(X1Socket& socket) {
    LoopbackListener listener(1);
    socket.Create(SOCKET_STREAM);
    socket.Connect("127.0.0.1", listener.Port());
    return RawEnd(listener.Accept());
}

}  // namespace kelvane::test
