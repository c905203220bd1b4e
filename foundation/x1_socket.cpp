#include "foundation/x1_socket.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "foundation/secure_channel.h"
#include "foundation/socket_name_services.h"
#include "foundation/x1_socket_exception.h"
#include "foundation/x1_socket_wnd.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace {

[[noreturn]] void ThrowLastSocketError() {
    throw X1SocketException(WSAGetLastError());
}

void Check(int result) {
    if (result == SOCKET_ERROR) {
        ThrowLastSocketError();
    }
}

}  // namespace

X1Socket::X1Socket() = default;

X1Socket::~X1Socket() {
    try {
        Close();
    } catch (const X1SocketException&) {
        // The handle is gone either way; a destructor has nobody to tell.
    }
}

void X1Socket::Create(int type) {
    m_NotificationsOn = false;
    CX1SocketWnd::Instance().Create();
    SOCKET s = SocketOpen(type);
    if (s == INVALID_SOCKET) {
        ThrowLastSocketError();
    }
    m_Socket = s;
    m_Type = type;
    Register();
}

void X1Socket::Register() {
    DWORD owner = m_OwnerThread != 0 ? m_OwnerThread : GetCurrentThreadId();
    CX1SocketWnd::Instance().Register(*this, owner);
}

void X1Socket::Bind(WORD port, const char* address) {
    DWORD bindTo = SOCKET_ADDRESS_ANY;
    if (address != nullptr) {
        bindTo = SocketParseAddress(address);
        if (bindTo == SOCKET_ADDRESS_NONE) {
            WSASetLastError(WSAEINVAL);
            throw X1SocketException(WSAEINVAL);
        }
    }
    Check(SocketBind(m_Socket, bindTo, port));
}

void X1Socket::BindToInterface(WORD port, const char* address) {
    const DWORD bindTo = SocketParseAddress(address);
    if (bindTo == SOCKET_ADDRESS_NONE) {
        WSASetLastError(WSAEINVAL);
        throw X1SocketException(WSAEINVAL);
    }
    Check(SocketBindToInterface(m_Socket, bindTo, port));
}

void X1Socket::Listen(int backlog) {
    Check(SocketListen(m_Socket, backlog));
}

SOCKET X1Socket::Accept() {
    SOCKET accepted = SocketAccept(m_Socket, nullptr);
    if (accepted == INVALID_SOCKET) {
        ThrowLastSocketError();
    }
    return accepted;
}

SOCKET X1Socket::AcceptWaiting() {
    // An empty queue ends every round of accepts; an exception would cost its error text, which
    // comes from the configuration.
    SOCKET accepted = SocketAccept(m_Socket, nullptr);
    if (accepted == INVALID_SOCKET && WSAGetLastError() != WSAEWOULDBLOCK) {
        ThrowLastSocketError();
    }
    return accepted;
}

void X1Socket::Attach(SOCKET s) {
    m_NotificationsOn = false;
    m_Unread.clear();
    m_Socket = s;
    m_Type = SOCKET_STREAM;
    if (s == INVALID_SOCKET) {
        m_Connected = false;
        return;
    }
    Register();
    m_Connected = true;
}

void X1Socket::Connect(const char* host, WORD port) {
    ConnectToAddress(CurrentSocketHostResolver().ResolveHostOrThrow(host), port);
}

void X1Socket::ConnectToAddress(DWORD address, WORD port) {
    Check(SocketConnect(m_Socket, SocketAddressFromHostOrder(address), port));
    m_Connected = true;
    if (m_Channel) {
        ClientHandshake();
    }
}

void X1Socket::ConnectAsync(const char* host, WORD port) {
    DWORD address = CurrentSocketHostResolver().ResolveHostOrThrow(host);
    if (SocketConnect(m_Socket, SocketAddressFromHostOrder(address), port) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        ThrowLastSocketError();
    }
}

void X1Socket::Close() {
    if (m_Socket == INVALID_SOCKET) {
        return;
    }
    SOCKET s = m_Socket;
    CX1SocketWnd::Instance().Unregister(s);
    m_Socket = INVALID_SOCKET;
    m_Connected = false;
    m_NotificationsOn = false;
    m_Unread.clear();
    Check(SocketClose(s));
}

void X1Socket::ShutDown(int how) {
    Check(SocketShutdown(m_Socket, how));
}

int X1Socket::Send(const void* data, int length, int flags) {
    if (length == 0) {
        return 0;
    }
    const int sendFlags = flags != 0 ? flags : m_DefaultSendFlags;
    int sent;
    if (!IsCipherActive() && m_Type == SOCKET_STREAM && (m_EventMask & FD_WRITE) == 0) {
        // Waits for room without switching the socket's mode or its selection: nothing that the
        // selection reports depends on a send of this socket.
        sent = SocketSend(m_Socket, data, length, sendFlags | SOCKET_MSG_SENDALL);
    } else {
        const bool reselect = m_NotificationsOn;
        if (reselect) {
            CancelAsyncSelect();
        }
        sent = IsCipherActive() ? SendEnciphered(data, length, sendFlags)
                                : SocketSend(m_Socket, data, length, sendFlags);
        const int error = WSAGetLastError();
        if (reselect) {
            AsyncSelect();
        }
        WSASetLastError(error);
    }
    if (sent == SOCKET_ERROR) {
        throw X1SocketException(WSAGetLastError());
    }
    m_BytesSent.fetch_add(static_cast<DWORD>(sent), std::memory_order_relaxed);
    return sent;
}

DWORD X1Socket::ResolveForSendTo(const char* host) {
    DWORD address = SocketParseAddress(host);
    if (address == SOCKET_ADDRESS_ANY) {
        return SOCKET_ADDRESS_NONE;  // 0.0.0.0 means the broadcast address 255.255.255.255
    }
    if (address != SOCKET_ADDRESS_NONE) {
        return address;
    }
    if (host == nullptr || SocketResolveName(host, &address) != 0) {
        WSASetLastError(WSAEINVAL);
        throw X1SocketException(WSAEINVAL, HostnameLookupFailedText(host != nullptr ? host : "").c_str());
    }
    return address;
}

int X1Socket::SendTo(const void* data, int length, WORD port, const char* host) {
    DWORD address = ResolveForSendTo(host);
    std::vector<std::uint8_t> enciphered;
    if (IsCipherActive() && length > 0) {
        enciphered.assign(static_cast<const std::uint8_t*>(data),
                          static_cast<const std::uint8_t*>(data) + length);
        m_Channel->EncipherInPlace(enciphered.data(), enciphered.size());
        data = enciphered.data();
    }
    int sent = SocketSendTo(m_Socket, data, length, m_DefaultSendFlags, address, port);
    Check(sent);
    m_BytesSent.fetch_add(static_cast<DWORD>(sent), std::memory_order_relaxed);
    return sent;
}

// Reads without waiting; a read that finds nothing answers 0.
int X1Socket::ReceiveWaiting(void* buffer, int size, int flags) {
    if (m_Socket == INVALID_SOCKET || size <= 0) {
        return 0;
    }
    if (flags & SOCKET_MSG_OOB) {
        return ReceiveUrgent(buffer, size, flags);
    }
    DWORD waiting = WaitingToRead();
    if (waiting == 0 && m_Type == SOCKET_STREAM) {
        return 0;
    }
    // A datagram socket reports 0 waiting both for nothing and for an empty datagram; reading takes the
    // empty datagram away, which would otherwise stall the socket for good.
    int wanted = waiting == 0 ? size : static_cast<int>(std::min<DWORD>(waiting, static_cast<DWORD>(size)));
    int count = SocketRecv(m_Socket, buffer, wanted, flags | SOCKET_MSG_NOWAIT);
    if (count == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
            return 0;
        }
        ThrowLastSocketError();
    }
    return count;
}

// The urgent byte, which the count of waiting bytes never includes; 0 when none is waiting.
int X1Socket::ReceiveUrgent(void* buffer, int size, int flags) {
    int count = SocketRecv(m_Socket, buffer, size, flags | SOCKET_MSG_NOWAIT);
    if (count == SOCKET_ERROR) {
        // EINVAL: no urgent byte (or it was read); WOULDBLOCK: it is announced but not yet here.
        if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINVAL) {
            return 0;
        }
        ThrowLastSocketError();
    }
    return count;
}

void X1Socket::CloseAfterReply(DWORD lingerMs, DWORD maxBytes) {
    if (m_Socket == INVALID_SOCKET) {
        return;
    }
    try {
        // Closing with unread input makes the system reset the connection, and a reset throws away
        // the reply that the peer has not read yet. So the reply goes out with an orderly end, and
        // what the peer still sends is read and dropped for a while.
        CancelAsyncSelect();
        ShutDown(SOCKET_SHUT_SEND);
        DropInput(lingerMs, maxBytes);
    } catch (const X1SocketException&) {
        // The peer has gone; the close below is all that is left to do.
    }
    try {
        Close();
    } catch (const X1SocketException&) {
        // The handle is gone either way.
    }
}

void X1Socket::DropInput(DWORD lingerMs, DWORD maxBytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(lingerMs);
    char sink[4096];
    DWORD dropped = 0;
    while (dropped < maxBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || SocketWaitReadable(m_Socket, static_cast<DWORD>(left.count())) != 1) {
            return;
        }
        const int wanted = static_cast<int>(std::min<DWORD>(sizeof sink, maxBytes - dropped));
        const int count = SocketRecv(m_Socket, sink, wanted, SOCKET_MSG_NOWAIT);
        if (count <= 0) {
            return;  // the peer's end, or its reset
        }
        dropped += static_cast<DWORD>(count);
    }
}

int X1Socket::Receive(void* buffer, int size, int flags) {
    // The bytes given to Unread come first; the socket's own follow, so that a read still re-enables
    // the read event of what the socket holds.
    const int given = (flags & SOCKET_MSG_OOB) != 0 ? 0 : CopyUnread(buffer, size, true);
    char* rest = static_cast<char*>(buffer) + given;
    int count = ReceiveWaiting(rest, size - given, flags & ~SOCKET_MSG_PEEK);
    if (count > 0 && IsCipherActive()) {
        m_Channel->Decipher(rest, static_cast<std::size_t>(count));
    }
    m_BytesReceived.fetch_add(static_cast<DWORD>(given + count), std::memory_order_relaxed);
    return given + count;
}

int X1Socket::RelayTo(X1Socket& to, int size, SocketSplicePipe& pipe) {
    const bool plain = !IsCipherActive() && !to.IsCipherActive() && m_Unread.empty();
    if (!plain || m_Type != SOCKET_STREAM || to.m_Type != SOCKET_STREAM || (to.m_EventMask & FD_WRITE) != 0) {
        return -1;
    }
    // What is waiting is looked at first, as Receive does: nothing waiting is no move at all.
    const DWORD waiting = WaitingToRead();
    if (waiting == 0) {
        return 0;
    }
    const int wanted = static_cast<int>(std::min<DWORD>(waiting, static_cast<DWORD>(size)));
    const SpliceResult moved = pipe.Move(m_Socket, to.m_Socket, wanted);
    // Counted as Receive and Send count: what came, and what went only when all of it went.
    m_BytesReceived.fetch_add(static_cast<DWORD>(moved.received), std::memory_order_relaxed);
    switch (moved.outcome) {
        case SpliceResult::kMoved:
            to.m_BytesSent.fetch_add(static_cast<DWORD>(moved.sent), std::memory_order_relaxed);
            return moved.received;
        case SpliceResult::kUnable:
            return -1;
        case SpliceResult::kReadFailed:
        case SpliceResult::kSendFailed:
            break;
    }
    WSASetLastError(moved.error);
    throw X1SocketException(moved.error);
}

int X1Socket::Peek(void* buffer, int size) {
    const int given = CopyUnread(buffer, size, false);
    return given + ReceiveWaiting(static_cast<char*>(buffer) + given, size - given, SOCKET_MSG_PEEK);
}

void X1Socket::Unread(const std::string& data) {
    m_Unread.insert(0, data);
}

int X1Socket::CopyUnread(void* buffer, int size, bool take) {
    const std::size_t count = std::min(m_Unread.size(), static_cast<std::size_t>(std::max(size, 0)));
    m_Unread.copy(static_cast<char*>(buffer), count);
    if (take) {
        m_Unread.erase(0, count);
    }
    return static_cast<int>(count);
}

int X1Socket::ReceiveFrom(void* buffer, int size, std::string& address, WORD& port) {
    SocketAddress from;
    int count = SocketRecvFrom(m_Socket, buffer, size, SOCKET_MSG_NOWAIT, &from);
    if (count == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return 0;
        }
        if (error != WSAEMSGSIZE) {
            ThrowLastSocketError();
        }
        // The buffer holds the datagram's first part and the sender is known; the rest is gone.
        count = size;
    }
    if (count > 0 && IsCipherActive()) {
        m_Channel->Decipher(buffer, static_cast<std::size_t>(count));
    }
    address = SocketFormatAddress(from.address);
    port = from.port;
    m_BytesReceived.fetch_add(static_cast<DWORD>(count), std::memory_order_relaxed);
    return count;
}

DWORD X1Socket::BytesAvailable() {
    return static_cast<DWORD>(m_Unread.size()) + WaitingInSocket();
}

DWORD X1Socket::WaitingInSocket() {
    DWORD waiting = 0;
    Check(SocketBytesAvailable(m_Socket, &waiting));
    return waiting;
}

DWORD X1Socket::WaitingToRead() {
    DWORD waiting = 0;
    Check(SocketBytesToRead(m_Socket, &waiting));
    return waiting;
}

SocketAddress X1Socket::LocalAddress() {
    SocketAddress local;
    Check(SocketGetLocalAddress(m_Socket, &local));
    return local;
}

SocketAddress X1Socket::PeerAddress() {
    SocketAddress peer;
    Check(SocketGetPeerAddress(m_Socket, &peer));
    return peer;
}

std::string X1Socket::GetLocalAddress() {
    return SocketFormatAddress(LocalAddress().address);
}

WORD X1Socket::GetLocalPort() {
    return LocalAddress().port;
}

std::string X1Socket::GetPeerAddress() {
    return SocketFormatAddress(PeerAddress().address);
}

WORD X1Socket::GetPeerPort() {
    return PeerAddress().port;
}

void X1Socket::SetBroadcast(bool enabled) {
    Check(SocketSetBroadcast(m_Socket, enabled));
}

void X1Socket::SetReuseAddress(bool enabled) {
    Check(SocketSetReuseAddress(m_Socket, enabled));
}

void X1Socket::SetCallback(X1SocketCallback callback, void* parameter) {
    m_Callback = callback;
    m_CallbackParameter = parameter;
}

void X1Socket::SetEventMask(DWORD mask) {
    bool changed = mask != m_EventMask;
    m_EventMask = mask;
    if (m_NotificationsOn && changed) {
        Check(SocketAsyncSelect(m_Socket, m_EventMask));
    }
}

void X1Socket::AsyncSelect() {
    if (m_NotificationsOn) {
        return;
    }
    Check(SocketAsyncSelect(m_Socket, m_EventMask));
    m_NotificationsOn = true;
}

void X1Socket::CancelAsyncSelect() {
    if (!m_NotificationsOn) {
        return;
    }
    Check(SocketAsyncSelect(m_Socket, 0));
    Check(SocketSetBlocking(m_Socket, true));
    m_NotificationsOn = false;
}

bool X1Socket::ReverseLookup(DWORD address, std::string& name) {
    if (CurrentSocketNameCache().LookupName(address, name)) {
        return true;
    }
    CX1SocketWnd::Instance().StartHostLookup(address, m_Socket);
    return false;
}

}  // namespace kelvane
