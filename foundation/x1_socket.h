#pragma once
// X1Socket: the one socket class of the engine, for stream and datagram sockets alike.
//
// Events are asynchronous and reach the socket's owner thread as posted thread messages (wParam the
// socket handle, see the WM_SOCKET_* numbers below), or, for a socket given a callback before it is
// created or attached, as a call of the callback in the engine thread (the thread that created the
// first socket, which owns the socket event window, see x1_socket_wnd.h). Events are chosen with
// SetEventMask and switched on with AsyncSelect; the rules of platform/socket_events.h hold.
//
// Data transfer is synchronous and never waits on an empty socket: a send switches notifications off
// (the socket blocks) for the call and sends everything; a read takes only what is waiting.
//
// Every failure throws X1SocketException with the socket error number. One object is used by one
// thread at a time (its owner); only the owner closes it. Another thread that must end a connection
// calls ShutDown.

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "platform/socket_api.h"
#include "platform/socket_events.h"
#include "platform/socket_splice.h"
#include "platform/thread_messages.h"

namespace kelvane {

// The thread messages of socket events; wParam is the socket handle.
inline constexpr UINT WM_SOCKET_ACCEPT = WM_USER + 2;
inline constexpr UINT WM_SOCKET_READ = WM_USER + 3;
inline constexpr UINT WM_SOCKET_WRITE = WM_USER + 4;
// lParam is the close's socket error number: 0 for an orderly end, WSAECONNRESET ... otherwise.
inline constexpr UINT WM_SOCKET_CLOSE = WM_USER + 5;
// lParam is the connect's socket error number, 0 on success.
inline constexpr UINT WM_SOCKET_CONNECT = WM_USER + 6;
inline constexpr UINT WM_SOCKET_OOB = WM_USER + 12;
// A reverse look-up that this thread started has finished; the name is now in the name cache.
inline constexpr UINT WM_SOCKET_LOOKUP_DONE = WM_USER + 13;

class X1Socket;
class CSecureChannel;

// Called in the engine thread with the callback parameter, the socket and the event's FD_ bit.
using X1SocketCallback = void (*)(void* parameter, X1Socket* socket, DWORD event);

class X1Socket {
  public:
    X1Socket();
    // Closes the socket; a failure of the close is swallowed.
    ~X1Socket();
    X1Socket(const X1Socket&) = delete;
    X1Socket& operator=(const X1Socket&) = delete;

    // Opens an IPv4 socket of `type` (SOCKET_STREAM or SOCKET_DATAGRAM) and registers it for events;
    // the first socket of the process makes its thread the engine thread that dispatches every event.
    void Create(int type = SOCKET_STREAM);
    // To `address` (dotted text), or to any address when null. A text that is no address throws 10022.
    void Bind(WORD port, const char* address = nullptr);
    // A datagram socket that hears the broadcasts of the device holding `address` and answers from
    // that address on that device (SocketBindToInterface). A text that is no address throws 10022.
    void BindToInterface(WORD port, const char* address);
    void Listen(int backlog);
    // The accepted connection's handle, for Attach on another object.
    SOCKET Accept();
    // The same without an exception when no connection is waiting: INVALID_SOCKET then. Other
    // failures throw.
    SOCKET AcceptWaiting();
    // Adopts `s` (notifications off, registered like Create, connected). INVALID_SOCKET is stored
    // without registration and not connected: the object gives up a handle it has handed on.
    void Attach(SOCKET s);
    // Puts `data` in front of what the connection has waiting: bytes that an earlier owner of the
    // connection has read already and not used. Receive, Peek, BytesAvailable and the reads built on
    // them give them first; no read event announces them. Until the next Attach or Close.
    void Unread(const std::string& data);
    // How many of the bytes given to Unread are still to be read.
    std::size_t UnreadCount() const { return m_Unread.size(); }

    // Blocking connect to a dotted address or a name (resolved by the engine's resolver), waiting at
    // most SocketConnectTimeout() (about 21 s; 10060 when it takes longer).
    void Connect(const char* host, WORD port);
    // As Connect, to an address already resolved (host order), so that the connection goes where a
    // check of that address allowed.
    void ConnectToAddress(DWORD address, WORD port);
    // Starts the connect; its outcome arrives as the connect event (WM_SOCKET_CONNECT with the error).
    void ConnectAsync(const char* host, WORD port);
    // Unregisters and closes; does nothing when closed. The object can be created again. A close that
    // fails still leaves the object closed, then throws.
    void Close();
    // `how`: SOCKET_SHUT_RECEIVE, SOCKET_SHUT_SEND or SOCKET_SHUT_BOTH. Any thread.
    void ShutDown(int how);
    // Closes a connection that has just been sent its last reply, so that the reply reaches the peer
    // even while the peer is still sending: ends the sending side, then reads and drops what comes
    // for at most `lingerMs` and `maxBytes` (or until the peer ends), then closes. Never throws.
    void CloseAfterReply(DWORD lingerMs, DWORD maxBytes);

    // Sends everything; answers the count. Flags 0 means the default send flags.
    int Send(const void* data, int length, int flags = 0);
    // One datagram. "0.0.0.0" (and every text that is address 0) means the broadcast address
    // 255.255.255.255; a name is resolved with the system's look-up (10022 when it fails).
    int SendTo(const void* data, int length, WORD port, const char* host);
    // Reads what is waiting, at most `size`; 0 when nothing is (or the stream has ended). With
    // SOCKET_MSG_OOB: the urgent byte of a socket that selects FD_OOB, 0 when none is waiting. A
    // socket that does not select FD_OOB reads urgent bytes as part of the stream.
    int Receive(void* buffer, int size, int flags = 0);
    // One datagram and its sender (dotted text, host-order port); 0 when none is waiting (an empty
    // datagram also answers 0, and is consumed). A datagram larger than `size` gives its first `size`
    // bytes; the rest is dropped.
    int ReceiveFrom(void* buffer, int size, std::string& address, WORD& port);
    // Moves at most `size` of the bytes waiting in this stream to `to` through `pipe`, inside the
    // system, counted and thrown as Receive here and Send there would; 0 when nothing is waiting.
    // -1 when this pair cannot move them so (a cipher, bytes given back by Unread, a destination
    // that watches its write event, bytes behind an urgent mark, no pipe): nothing was moved and
    // the caller copies them instead.
    int RelayTo(X1Socket& to, int size, SocketSplicePipe& pipe);
    // Like Receive, leaving the data in place; counts nothing.
    int Peek(void* buffer, int size);
    // printf-style text, sent without its terminator; answers the count.
    int SendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sends `file` from its start. A read failure of the file ends the sending quietly.
    void SendFile(std::istream& file);
    // One line through its '\n', polling every 10 ms for at most `timeoutMs` in all; answers the line's
    // length, '\n' included. When the time runs out, the peer has ended or the line reaches
    // kMaxLineLength without a '\n', answers what came so far (the rest stays in the socket).
    int ReadLine(std::string& line, DWORD timeoutMs);
    // Blocking read of `length` bytes as far as they come: each piece of up to 512 bytes is awaited
    // piece/100 seconds (plus 5 s for the first), never less than kMinPieceWaitMs; stops when a wait
    // runs out or the peer has closed. Leaves notifications on. `timeoutMs` is not used. Answers the
    // count read.
    int ReceiveExact(void* buffer, int length, DWORD timeoutMs);
    DWORD BytesAvailable();

    std::string GetLocalAddress();
    WORD GetLocalPort();
    std::string GetPeerAddress();
    WORD GetPeerPort();
    void SetBroadcast(bool enabled);
    // SO_REUSEADDR; takes effect at the next Bind.
    void SetReuseAddress(bool enabled);

    // Takes effect at the next Create or Attach.
    void SetCallback(X1SocketCallback callback, void* parameter);
    // The thread that receives this socket's event messages; 0 (the default) means the thread that
    // calls Create or Attach. Takes effect at the next Create or Attach.
    void SetOwnerThread(DWORD threadId) { m_OwnerThread = threadId; }
    // Records the FD_ bits; when notifications are on and the mask changed, selects again.
    void SetEventMask(DWORD mask);
    // Switches notifications on (the socket becomes non-blocking); conditions that hold are
    // reported at once.
    void AsyncSelect();
    // Switches notifications off (the socket blocks).
    void CancelAsyncSelect();

    // True with the name when the name cache knows `address` (host order). Otherwise starts a
    // reverse look-up for the calling thread, which gets WM_SOCKET_LOOKUP_DONE when it succeeds, and
    // answers false.
    bool ReverseLookup(DWORD address, std::string& name);

    void SetDefaultSendFlags(int flags) { m_DefaultSendFlags = flags; }

    // The authenticated enciphered link (secure_channel.h). SetSecureChannel arms it: Connect then
    // runs the client handshake, and an accepted connection runs ServerHandshake. After a successful
    // handshake Send, SendTo, Receive and ReceiveFrom encipher and decipher transparently. The
    // handshakes block and throw X1SocketException with the link's result code.
    void SetSecureChannel(BYTE clientType, bool portCheck, bool fixedUser, const std::string& user,
                          const std::string& password);
    void ServerHandshake();
    void ClientHandshake();
    void SetSendKey(const std::uint8_t key[16]);
    void SetReceiveKey(const std::uint8_t key[16]);
    bool IsCipherActive() const;
    // The armed link, null when none; after a server handshake it names the user who logged on.
    const CSecureChannel* GetSecureChannel() const { return m_Channel.get(); }
    CSecureChannel* GetSecureChannel() { return m_Channel.get(); }

    SOCKET GetSocket() const { return m_Socket; }
    bool IsConnected() const { return m_Connected; }
    bool AreNotificationsOn() const { return m_NotificationsOn; }
    // Totals of every successful send and receive; 32-bit, wrapping.
    DWORD GetBytesSent() const { return m_BytesSent.load(std::memory_order_relaxed); }
    DWORD GetBytesReceived() const { return m_BytesReceived.load(std::memory_order_relaxed); }

    X1SocketCallback GetCallback() const { return m_Callback; }
    void* GetCallbackParameter() const { return m_CallbackParameter; }
    DWORD GetOwnerThread() const { return m_OwnerThread; }

    // Handlers for events of a registered object without a callback; they do nothing.
    void OnAccept(int) {}
    void OnReceive(int) {}
    void OnSend(int) {}
    void OnClose(int) {}

    static constexpr std::size_t kMaxLineLength = 8192;
    static constexpr DWORD kMinPieceWaitMs = 1000;

  private:
    void Register();
    int SendEnciphered(const void* data, int length, int flags);
    SocketAddress LocalAddress();
    SocketAddress PeerAddress();
    DWORD ResolveForSendTo(const char* host);
    int ReceiveWaiting(void* buffer, int size, int flags);
    // Copies up to `size` of the bytes given to Unread into `buffer`, taking them away when `take`.
    int CopyUnread(void* buffer, int size, bool take);
    DWORD WaitingInSocket();
    // As WaitingInSocket, for a read: what the read event found, when nothing was read since.
    DWORD WaitingToRead();
    int ReceiveUrgent(void* buffer, int size, int flags);
    void DropInput(DWORD lingerMs, DWORD maxBytes);

    // Read by other threads, which shut the connection down while the owner may be closing it; the
    // handle is never reused, so a shutdown that comes after the close only fails.
    std::atomic<SOCKET> m_Socket{INVALID_SOCKET};
    int m_Type = SOCKET_STREAM;
    DWORD m_OwnerThread = 0;
    X1SocketCallback m_Callback = nullptr;
    void* m_CallbackParameter = nullptr;
    DWORD m_EventMask = 0;
    bool m_NotificationsOn = false;
    int m_DefaultSendFlags = 0;
    bool m_Connected = false;
    // Atomic: other threads read them (a session's counters at its end) while the owner counts.
    std::atomic<DWORD> m_BytesSent{0};
    std::atomic<DWORD> m_BytesReceived{0};
    std::unique_ptr<CSecureChannel> m_Channel;
    // Owner thread only.
    std::string m_Unread;
};

}  // namespace kelvane
