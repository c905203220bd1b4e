/*
 * Runs one non-blocking connect and turns its outcome into a Winsock error number. ProbeConnect
 * opens the socket, binds it, starts the connect and, if that is still under way, lets
 * WaitForOutcome poll until the deadline. Errors stay errno values until ProbeConnect returns,
 * where they are converted.
 */
#include "platform/connect_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/socket_errors.h"

namespace kelvane {

namespace {

sockaddr_in Ipv4(DWORD address, WORD port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    in.sin_port = htons(port);
    return in;
}

// Closes with a reset (linger on, time 0), so the probe leaves no connection in TIME_WAIT.
class ProbeSocket {
  public:
    ProbeSocket() : m_Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~ProbeSocket() {
        if (m_Fd >= 0) {
            linger reset{1, 0};
            ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(m_Fd);
        }
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    int Fd() const { return m_Fd; }

  private:
    int m_Fd;
};

// The errno the connect finished with; EINPROGRESS when the wait ran out first.
int WaitForOutcome(int fd, DWORD waitMs) {
    // A fixed deadline on the steady clock keeps the total wait from growing when signals
    // interrupt poll, since a retry waits just for what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // Rounded up because poll takes whole milliseconds: 0.4 ms left becomes 1, where rounding
        // down would give 0 and end the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return EINPROGRESS;
        }
        // A ready socket means that the connect has ended, not that it succeeded; SO_ERROR holds
        // the result, 0 for a connection.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        return error;
    }
}

}  // namespace

int ProbeConnect(DWORD localAddress, DWORD destination, WORD port, DWORD waitMs) {
    ProbeSocket probe;
    if (probe.Fd() < 0) {
        return WinsockErrorFromErrno(errno);
    }
    const sockaddr_in local = Ipv4(localAddress, 0);
    if (::bind(probe.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // errno is read before the return destroys probe, whose own system calls could change it.
        return WinsockErrorFromErrno(errno);
    }
    const sockaddr_in to = Ipv4(destination, port);
    int error = 0;
    if (::connect(probe.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = errno;
    }
    if (error == EINPROGRESS) {
        error = WaitForOutcome(probe.Fd(), waitMs);
    }
    if (error == EINPROGRESS) {
        return WSAEWOULDBLOCK;
    }
    return error == 0 ? 0 : WinsockErrorFromErrno(error);
}

}  // namespace kelvane
