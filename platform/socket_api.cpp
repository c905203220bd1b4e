#include "platform/socket_api.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/socket_errors.h"
#include "platform/socket_table.h"

namespace kelvane {

namespace events = socket_events_internal;

namespace {

std::atomic<DWORD> connectTimeoutMs{21000};

int Fail(int winsockError) {
    WSASetLastError(winsockError);
    return SOCKET_ERROR;
}

int FailWithErrno() {
    return Fail(WinsockErrorFromErrno(errno));
}

std::shared_ptr<SocketEntry> FindOrFail(SOCKET s) {
    auto entry = SocketTable::Instance().Find(s);
    if (!entry) {
        WSASetLastError(WSAENOTSOCK);
    }
    return entry;
}

sockaddr_in ToSockaddr(DWORD address, WORD port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    in.sin_port = htons(port);
    return in;
}

SocketAddress FromSockaddr(const sockaddr_in& in) {
    return SocketAddress{in.sin_addr.s_addr, ntohs(in.sin_port)};
}

int LinuxFlags(int flags) {
    int linuxFlags = MSG_NOSIGNAL;
    if (flags & SOCKET_MSG_OOB) {
        linuxFlags |= MSG_OOB;
    }
    if (flags & SOCKET_MSG_PEEK) {
        linuxFlags |= MSG_PEEK;
    }
    if (flags & SOCKET_MSG_DONTROUTE) {
        linuxFlags |= MSG_DONTROUTE;
    }
    if (flags & SOCKET_MSG_NOWAIT) {
        linuxFlags |= MSG_DONTWAIT;
    }
    return linuxFlags;
}

bool IsBlocking(SocketEntry& entry) {
    std::lock_guard lock(entry.mutex);
    return entry.blocking;
}

// Waits until `fd` has one of `events` (or an error, or its end). Answers errno's value, 0 on success.
int WaitFor(int fd, short events) {
    pollfd watch{fd, events, 0};
    return ::poll(&watch, 1, -1) < 0 && errno != EINTR ? errno : 0;
}

// Runs `call` (which answers a count or a descriptor, or -1 with errno) on the non-blocking
// descriptor again after a signal, and, for a blocking socket asked without SOCKET_MSG_NOWAIT, after
// waiting for `events` whenever it finds nothing to do: what the call would do on a blocking
// descriptor.
template <typename Call>
auto CallWaiting(SocketEntry& entry, int flags, short events, Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0) {
            return result;
        }
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        if ((error != EAGAIN && error != EWOULDBLOCK) || (flags & SOCKET_MSG_NOWAIT) || !IsBlocking(entry)) {
            return result;
        }
        if (const int waitError = WaitFor(entry.fd, events); waitError != 0) {
            errno = waitError;
            return result;
        }
    }
}

// Connects a blocking socket, waiting no longer than the connect time-out. Answers the errno.
int ConnectWithTimeout(int fd, const sockaddr_in& to) {
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        error = errno;
    }
    if (error == EINPROGRESS) {
        pollfd watch{fd, POLLOUT, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SocketConnectTimeout());
        int ready = 0;
        do {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else {
            socklen_t length = sizeof(error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    return error;
}

// Everything, on a socket of any mode: what does not fit waits for room.
int SendAllWaiting(int fd, const char* data, int length, int linuxFlags) {
    int sent = 0;
    while (sent < length) {
        ssize_t count =
            ::send(fd, data + sent, static_cast<size_t>(length - sent), linuxFlags | MSG_DONTWAIT);
        if (count >= 0) {
            sent += static_cast<int>(count);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return FailWithErrno();
        }
        if (const int error = WaitFor(fd, POLLOUT); error != 0) {
            return Fail(WinsockErrorFromErrno(error));
        }
    }
    return sent;
}

int ReceiveMessage(SOCKET s, void* buffer, int size, int flags, SocketAddress* from) {
    auto entry = FindOrFail(s);
    if (!entry || size < 0) {
        return entry ? Fail(WSAEINVAL) : SOCKET_ERROR;
    }
    sockaddr_in sender{};
    iovec piece{buffer, static_cast<size_t>(size)};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    // Urgent data that is announced but not here fails at once, as on a blocking socket.
    const int waitFlags = (flags & SOCKET_MSG_OOB) ? flags | SOCKET_MSG_NOWAIT : flags;
    const ssize_t count = CallWaiting(*entry, waitFlags, POLLIN, [&] {
        return ::recvmsg(entry->fd, &message, LinuxFlags(flags) | MSG_DONTWAIT);
    });
    int error = count < 0 ? errno : 0;
    {
        std::lock_guard lock(entry->mutex);
        events::ReadDone(*entry, flags & SOCKET_MSG_OOB);
    }
    if (count < 0) {
        return Fail(WinsockErrorFromErrno(error));
    }
    if (from != nullptr) {
        *from = FromSockaddr(sender);
    }
    if (entry->type == SOCKET_DATAGRAM && (message.msg_flags & MSG_TRUNC)) {
        // The original platform gives the first part of a datagram too big for the buffer and fails.
        return Fail(WSAEMSGSIZE);
    }
    return static_cast<int>(count);
}

}  // namespace

namespace {

// Whether accept failed for want of a resource that only time gives back.
bool IsResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool SetOption(int fd, int level, int option, int value) {
    return ::setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

}  // namespace

bool SocketAtUrgentMark(int fd) {
    int atMark = 0;
    return ::ioctl(fd, SIOCATMARK, &atMark) == 0 && atMark != 0;
}

DWORD SocketBytesWaiting(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return StreamBytesWaiting(fd, count);
}

DWORD StreamBytesWaiting(int fd, int count) {
    if (count < 0) {
        return 0;
    }
    if (count == 0 && SocketAtUrgentMark(fd)) {
        char look[4096];
        const ssize_t behind = ::recv(fd, look, sizeof look, MSG_PEEK | MSG_DONTWAIT);
        return behind > 0 ? static_cast<DWORD>(behind) : 0;
    }
    return static_cast<DWORD>(count);
}

bool SocketSetOutOfBandInline(SocketEntry& entry, bool inlined) {
    if (entry.type != SOCKET_STREAM || entry.oobInline == inlined) {
        return true;
    }
    if (!SetOption(entry.fd, SOL_SOCKET, SO_OOBINLINE, inlined ? 1 : 0)) {
        return false;
    }
    entry.oobInline = inlined;
    // The system's count stops at an urgent byte that is out of the stream, and passes one in it.
    entry.seenWaiting.reset();
    return true;
}

SOCKET SocketOpen(int type) {
    if (type != SOCKET_STREAM && type != SOCKET_DATAGRAM) {
        WSASetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Non-blocking for its whole life: a blocking socket's calls wait themselves (poll), so that neither
    // a selection nor a connect switches the descriptor's mode.
    int fd = ::socket(AF_INET,
                      (type == SOCKET_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_SOCKET;
    }
    auto entry = SocketTable::Instance().Add(fd, type);
    std::lock_guard lock(entry->mutex);
    // Nobody has asked for urgent data yet: an urgent byte is read as part of the stream.
    SocketSetOutOfBandInline(*entry, true);
    return entry->handle;
}

int SocketClose(SOCKET s) {
    auto entry = SocketTable::Instance().Remove(s);
    if (!entry) {
        return Fail(WSAENOTSOCK);
    }
    std::lock_guard lock(entry->mutex);
    events::Unregister(*entry);
    if (::close(entry->fd) != 0 && errno != EINTR) {
        return FailWithErrno();
    }
    return 0;
}

int SocketBind(SOCKET s, DWORD address, WORD port) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    sockaddr_in to = ToSockaddr(address, port);
    // On Linux SO_REUSEADDR lets a stream socket bind past the TIME_WAIT connections of an earlier
    // listener on its port (a restart); it never lets two listeners share a port.
    if (entry->type == SOCKET_STREAM && !SetOption(entry->fd, SOL_SOCKET, SO_REUSEADDR, 1)) {
        return FailWithErrno();
    }
    if (::bind(entry->fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        return FailWithErrno();
    }
    return 0;
}

int SocketListen(SOCKET s, int backlog) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (::listen(entry->fd, backlog) != 0) {
        return FailWithErrno();
    }
    std::lock_guard lock(entry->mutex);
    entry->listening = true;
    events::AcceptDone(*entry);
    return 0;
}

SOCKET SocketAccept(SOCKET s, SocketAddress* peer) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return INVALID_SOCKET;
    }
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const int fd = CallWaiting(*entry, 0, POLLIN, [&] {
        return ::accept4(entry->fd, reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
    });
    int error = fd < 0 ? errno : 0;
    {
        std::lock_guard lock(entry->mutex);
        if (IsResourceShortage(error)) {
            events::AcceptPaused(*entry);
        } else {
            events::AcceptDone(*entry);
        }
    }
    if (fd < 0) {
        Fail(WinsockErrorFromErrno(error));
        return INVALID_SOCKET;
    }
    if (peer != nullptr) {
        *peer = FromSockaddr(from);
    }
    auto accepted = SocketTable::Instance().Add(fd, SOCKET_STREAM);
    std::lock_guard lock(accepted->mutex);
    accepted->connected = true;
    SocketSetOutOfBandInline(*accepted, true);
    return accepted->handle;
}

int SocketConnect(SOCKET s, DWORD address, WORD port) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    sockaddr_in to = ToSockaddr(address, port);
    if (IsBlocking(*entry)) {
        int error = ConnectWithTimeout(entry->fd, to);
        if (error != 0) {
            return Fail(WinsockErrorFromErrno(error));
        }
        std::lock_guard lock(entry->mutex);
        events::Connected(*entry);
        return 0;
    }
    int result = ::connect(entry->fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    int error = result != 0 ? errno : 0;
    if (error != 0 && error != EINPROGRESS) {
        return Fail(WinsockErrorFromErrno(error));
    }
    std::lock_guard lock(entry->mutex);
    if (entry->type == SOCKET_DATAGRAM) {
        events::Connected(*entry);
        return 0;
    }
    // Also a stream that connected at once reports its FD_CONNECT, as the original platform does.
    events::ConnectStarted(*entry);
    return Fail(WSAEWOULDBLOCK);
}

DWORD SocketConnectTimeout() {
    return connectTimeoutMs.load();
}

void SetSocketConnectTimeout(DWORD timeoutMs) {
    connectTimeoutMs.store(timeoutMs);
}

int SocketShutdown(SOCKET s, int how) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    int linuxHow = how == SOCKET_SHUT_RECEIVE ? SHUT_RD : how == SOCKET_SHUT_SEND ? SHUT_WR : SHUT_RDWR;
    if (how < SOCKET_SHUT_RECEIVE || how > SOCKET_SHUT_BOTH) {
        return Fail(WSAEINVAL);
    }
    if (linuxHow != SHUT_WR) {
        // An end of our own making is no proof that nothing more comes to read.
        std::lock_guard lock(entry->mutex);
        entry->receiveShutDown = true;
        entry->seenWaiting.reset();
    }
    if (::shutdown(entry->fd, linuxHow) != 0) {
        return FailWithErrno();
    }
    return 0;
}

namespace {

// Runs one send (a call answering the count or -1 with errno) as often as the socket's mode asks: a
// blocking socket's send waits for room. Answers the count, or the error, arming the write event when
// the send would block.
template <typename SendOnce>
int SendResult(SocketEntry& entry, int flags, SendOnce sendOnce) {
    const ssize_t count = CallWaiting(entry, flags, POLLOUT, sendOnce);
    if (count >= 0) {
        return static_cast<int>(count);
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        std::lock_guard lock(entry.mutex);
        events::SendBlocked(entry);
    }
    return Fail(WinsockErrorFromErrno(error));
}

}  // namespace

int SocketSend(SOCKET s, const void* data, int length, int flags) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (length < 0) {
        return Fail(WSAEINVAL);
    }
    const char* bytes = static_cast<const char*>(data);
    if ((flags & SOCKET_MSG_SENDALL) && entry->type == SOCKET_STREAM) {
        return SendAllWaiting(entry->fd, bytes, length, LinuxFlags(flags));
    }
    bool waits = IsBlocking(*entry) && !(flags & SOCKET_MSG_NOWAIT);
    if (waits && entry->type == SOCKET_STREAM) {
        return SendAllWaiting(entry->fd, bytes, length, LinuxFlags(flags));
    }
    return SendResult(*entry, flags, [&] {
        return ::send(entry->fd, bytes, static_cast<size_t>(length), LinuxFlags(flags) | MSG_DONTWAIT);
    });
}

int SocketSendTo(SOCKET s, const void* data, int length, int flags, DWORD address, WORD port) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (length < 0) {
        return Fail(WSAEINVAL);
    }
    int interfaceIndex = 0;
    DWORD interfaceAddress = 0;
    {
        std::lock_guard lock(entry->mutex);
        interfaceIndex = entry->interfaceIndex;
        interfaceAddress = entry->interfaceAddress;
    }
    if (interfaceIndex != 0) {
        return SendResult(*entry, flags, [&] {
            return SendFromInterface(*entry, interfaceIndex, interfaceAddress, data, length,
                                     LinuxFlags(flags) | MSG_DONTWAIT, address, port);
        });
    }
    sockaddr_in to = ToSockaddr(address, port);
    return SendResult(*entry, flags, [&] {
        return ::sendto(entry->fd, data, static_cast<size_t>(length), LinuxFlags(flags) | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    });
}

int SocketRecv(SOCKET s, void* buffer, int size, int flags) {
    return ReceiveMessage(s, buffer, size, flags, nullptr);
}

int SocketRecvFrom(SOCKET s, void* buffer, int size, int flags, SocketAddress* from) {
    return ReceiveMessage(s, buffer, size, flags, from);
}

int SocketBytesAvailable(SOCKET s, DWORD* count) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    int waiting = 0;
    if (::ioctl(entry->fd, FIONREAD, &waiting) != 0) {
        return FailWithErrno();
    }
    *count = entry->type == SOCKET_STREAM ? StreamBytesWaiting(entry->fd, waiting)
                                          : static_cast<DWORD>(std::max(waiting, 0));
    return 0;
}

int SocketBytesToRead(SOCKET s, DWORD* count) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    {
        std::lock_guard lock(entry->mutex);
        if (entry->seenWaiting) {
            *count = *entry->seenWaiting;
            return 0;
        }
    }
    return SocketBytesAvailable(s, count);
}

int SocketWaitReadable(SOCKET s, DWORD timeoutMs) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    pollfd watch{entry->fd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0) {
            return ready > 0 ? 1 : 0;
        }
        if (errno != EINTR) {
            return FailWithErrno();
        }
    }
}

int SocketSetBlocking(SOCKET s, bool blocking) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    // The descriptor stays non-blocking; the mode is what the socket's calls do.
    std::lock_guard lock(entry->mutex);
    entry->blocking = blocking;
    return 0;
}

namespace {

// Switches a socket-level on/off option.
int SetSocketSwitch(SOCKET s, int option, bool enabled) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    int on = enabled ? 1 : 0;
    if (::setsockopt(entry->fd, SOL_SOCKET, option, &on, sizeof(on)) != 0) {
        return FailWithErrno();
    }
    return 0;
}

}  // namespace

int SocketSetBroadcast(SOCKET s, bool enabled) {
    return SetSocketSwitch(s, SO_BROADCAST, enabled);
}

int SocketSetReuseAddress(SOCKET s, bool enabled) {
    return SetSocketSwitch(s, SO_REUSEADDR, enabled);
}

namespace {

// One end's address through getsockname or getpeername. A connected stream asks once per end: a
// session's start wants the address and the port of each end, one after the other.
int QueryAddress(SOCKET s, SocketAddress* address, int (*query)(int, sockaddr*, socklen_t*),
                 std::optional<SocketAddress> SocketEntry::*known) {
    auto entry = FindOrFail(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    std::lock_guard lock(entry->mutex);
    if (const auto& answered = (*entry).*known) {
        *address = *answered;
        return 0;
    }
    sockaddr_in name{};
    socklen_t length = sizeof(name);
    if (query(entry->fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        return FailWithErrno();
    }
    *address = FromSockaddr(name);
    // A socket bound to a device listens on 0.0.0.0; its address is the binding's.
    if (known == &SocketEntry::localAddress && entry->interfaceIndex != 0) {
        address->address = entry->interfaceAddress;
    }
    if (entry->type == SOCKET_STREAM && entry->connected) {
        (*entry).*known = *address;
    }
    return 0;
}

}  // namespace

int SocketGetLocalAddress(SOCKET s, SocketAddress* local) {
    return QueryAddress(s, local, ::getsockname, &SocketEntry::localAddress);
}

int SocketGetPeerAddress(SOCKET s, SocketAddress* peer) {
    return QueryAddress(s, peer, ::getpeername, &SocketEntry::peerAddress);
}

DWORD SocketParseAddress(const char* text) {
    if (text == nullptr) {
        return SOCKET_ADDRESS_NONE;
    }
    in_addr parsed{};
    // inet_aton takes the same short forms as the original platform's inet_addr ("10.1" ...).
    if (::inet_aton(text, &parsed) == 0) {
        return SOCKET_ADDRESS_NONE;
    }
    return parsed.s_addr;
}

DWORD SocketAddressToHostOrder(DWORD address) {
    return ntohl(address);
}

DWORD SocketAddressFromHostOrder(DWORD hostOrder) {
    return htonl(hostOrder);
}

std::string SocketFormatAddress(DWORD address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

int SocketResolveName(const char* name, DWORD* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        return WinsockErrorFromLookup(result);
    }
    int error = WSANO_DATA;
    if (found != nullptr && found->ai_family == AF_INET) {
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        error = 0;
    }
    ::freeaddrinfo(found);
    return error;
}

int SocketResolveAddress(DWORD address, std::string* name) {
    sockaddr_in in = ToSockaddr(address, 0);
    char host[NI_MAXHOST] = {};
    int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof(in), host, sizeof(host),
                               nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        return WinsockErrorFromLookup(result);
    }
    *name = host;
    return 0;
}

}  // namespace kelvane
