#pragma once
// Sockets of the platform the engine was designed on, over Linux BSD sockets: IPv4 stream and
// datagram sockets named by SOCKET handles. A handle is never given out twice in the life of the
// process (unlike a file descriptor number, which Linux reuses at once), so a late event or call for a
// closed socket can never reach a newer socket. Handles fit in 32 bits.
//
// Every call answers SOCKET_ERROR (or INVALID_SOCKET) on failure and leaves the socket error number
// (socket_errors.h) for WSAGetLastError. Sends never raise SIGPIPE.
//
// Blocking: a socket starts blocking. SocketAsyncSelect (socket_events.h) makes it non-blocking; then
// reads, accepts and sends answer WSAEWOULDBLOCK instead of waiting, and connects start in the
// background and finish with an FD_CONNECT event. SocketSetBlocking switches back.
//
// Threads: any thread may call on any socket, but a socket is used by one thread at a time (its
// owner) except for SocketShutdown, which any thread may call to end a connection that another thread
// is using. Only the owner closes.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

// Socket types.
inline constexpr int SOCKET_STREAM = 1;
inline constexpr int SOCKET_DATAGRAM = 2;

// Send and receive flags, with the original platform's values.
inline constexpr int SOCKET_MSG_OOB = 1;
inline constexpr int SOCKET_MSG_PEEK = 2;
inline constexpr int SOCKET_MSG_DONTROUTE = 4;
// Ours: this one call does not wait, whatever the socket's mode.
inline constexpr int SOCKET_MSG_NOWAIT = 0x1000;
// Ours, for stream sends: everything is sent, waiting for room whatever the socket's mode, and the
// socket's selection is left as it is (a wait for room arms no FD_WRITE).
inline constexpr int SOCKET_MSG_SENDALL = 0x2000;

// SocketShutdown's `how`.
inline constexpr int SOCKET_SHUT_RECEIVE = 0;
inline constexpr int SOCKET_SHUT_SEND = 1;
inline constexpr int SOCKET_SHUT_BOTH = 2;

// IPv4 addresses are 32-bit in network byte order (as in the platform's address structure); ports are
// in host order.
inline constexpr DWORD SOCKET_ADDRESS_ANY = 0;
inline constexpr DWORD SOCKET_ADDRESS_NONE = 0xFFFFFFFF;

struct SocketAddress {
    DWORD address = 0;
    WORD port = 0;
};

// A new IPv4 socket of `type` (SOCKET_STREAM or SOCKET_DATAGRAM), blocking, with no events selected.
SOCKET SocketOpen(int type);

// Stops its events, closes it and forgets the handle, which fails with WSAENOTSOCK from now on.
int SocketClose(SOCKET s);

// A stream socket may always bind past the TIME_WAIT connections of an earlier listener on its port
// (SO_REUSEADDR, which on this system never lets two listeners share a port).
int SocketBind(SOCKET s, DWORD address, WORD port);
// Binds a datagram socket to the device that holds `address` (network order): it listens on
// 0.0.0.0:`port` with SO_REUSEADDR and SO_BINDTODEVICE, so that it hears the broadcasts to
// 255.255.255.255 that arrive on that device only, and one socket per device can share the port.
// Its local address is `address` from then on, and its datagrams leave that device from `address`
// (IP_PKTINFO), broadcasts included, whatever the routing table says. WSAEADDRNOTAVAIL when no
// device holds the address. (On this system a socket bound to the address itself hears no
// broadcast, and its broadcasts follow the routes.)
int SocketBindToInterface(SOCKET s, DWORD address, WORD port);
// The longest accept queue the system allows.
inline constexpr int SOCKET_MAX_BACKLOG = 0x7fffffff;
// `backlog` above the system's limit is taken as its limit.
int SocketListen(SOCKET s, int backlog);

// A new handle for the next pending connection (blocking, no events selected), with its peer's
// address when `peer` is given. Re-enables the listening socket's FD_ACCEPT event.
SOCKET SocketAccept(SOCKET s, SocketAddress* peer);

// Connects. A blocking socket waits at most SocketConnectTimeout(); a connect that takes longer fails
// with WSAETIMEDOUT. A non-blocking socket answers WSAEWOULDBLOCK at once; the outcome arrives as the
// FD_CONNECT event (with WSAETIMEDOUT when it takes longer than the time-out).
int SocketConnect(SOCKET s, DWORD address, WORD port);

// The time-out of every connect, 21000 ms unless changed (tests shorten it). Any thread may read it;
// set it while no connect is starting.
DWORD SocketConnectTimeout();
void SetSocketConnectTimeout(DWORD timeoutMs);

int SocketShutdown(SOCKET s, int how);

// A blocking stream socket sends everything (or fails); a non-blocking one sends what fits, answering
// the count, or WSAEWOULDBLOCK when nothing fits, which arms the FD_WRITE event. Answers the count.
// SOCKET_MSG_SENDALL makes any stream socket send everything.
int SocketSend(SOCKET s, const void* data, int length, int flags);
// One datagram to `address`:`port`.
int SocketSendTo(SOCKET s, const void* data, int length, int flags, DWORD address, WORD port);

// Reads at most `size` bytes. Answers the count, 0 at the end of a stream (or for an empty datagram,
// which is consumed), or SOCKET_ERROR (WSAEWOULDBLOCK when a non-blocking read finds nothing). A
// datagram larger than `size` gives its first `size` bytes and fails with WSAEMSGSIZE, as on the
// original platform. Re-enables FD_READ (FD_OOB with SOCKET_MSG_OOB).
int SocketRecv(SOCKET s, void* buffer, int size, int flags);
int SocketRecvFrom(SOCKET s, void* buffer, int size, int flags, SocketAddress* from);

// The bytes waiting to be read (for a datagram socket: the size of the next datagram).
int SocketBytesAvailable(SOCKET s, DWORD* count);
// The same for the read that follows a read event: a stream answers what its last read event found
// waiting when no read has taken bytes since, without asking again (until a read, a stream's bytes
// only grow, and after its end none come), so the count may be short of what came after the event.
int SocketBytesToRead(SOCKET s, DWORD* count);

// Waits until the socket has something to read (data, a connection, the end of the stream or an
// error). Answers 1 when it has, 0 when `timeoutMs` passed, SOCKET_ERROR on failure.
int SocketWaitReadable(SOCKET s, DWORD timeoutMs);

int SocketSetBlocking(SOCKET s, bool blocking);
int SocketSetBroadcast(SOCKET s, bool enabled);
// SO_REUSEADDR, before the bind.
int SocketSetReuseAddress(SOCKET s, bool enabled);
int SocketGetLocalAddress(SOCKET s, SocketAddress* local);
int SocketGetPeerAddress(SOCKET s, SocketAddress* peer);

// The address of a dotted text ("a.b.c.d" and the shorter forms the platform accepts), or
// SOCKET_ADDRESS_NONE when the text is none (so "255.255.255.255" cannot be told from a failure).
DWORD SocketParseAddress(const char* text);
// Between network order (socket addresses) and host order (the engine's address numbers).
DWORD SocketAddressToHostOrder(DWORD address);
DWORD SocketAddressFromHostOrder(DWORD hostOrder);
std::string SocketFormatAddress(DWORD address);

// The system's name look-up, IPv4 only: 0 and the first address, or the socket error number
// (WSAHOST_NOT_FOUND ...). Blocks.
int SocketResolveName(const char* name, DWORD* address);
// The system's address-to-name look-up: 0 and the name, or the socket error number. Blocks.
int SocketResolveAddress(DWORD address, std::string* name);

}  // namespace kelvane
