#pragma once
// CTwoEndTCPSession: the base of every proxy session that joins its client to one server. It adds
// the server-side socket, the destination's name, address and port, a copy of the service's
// upstream-proxy settings, and the one operation that opens the outward connection, ConnectServer:
// directly, to the upstream proxy itself, through an upstream SOCKS 4 server or through an upstream
// HTTP proxy's CONNECT tunnel. It has no relay buffer: each relaying protocol declares its own.
//
// The connect sequence of every protocol, written here once (OpenServerConnection): resolve the
// destination, check the access right, pass the dial-on-demand gate, resolve and check again when the
// first resolution failed (PassDialGate), create the server socket, connect, then select read and
// close events on it (ConnectServerSocket). A protocol that has resolved and checked already, or
// answers between the gate and the connection, calls the two later steps itself. The sequence reaches
// the engine through its context.
// AnnounceRequest then tells the administration side and writes the "Requested" lines.
//
// Threads: ConnectServer and OpenServerConnection run on the session's thread and block it while
// they connect and talk to an upstream server. The server socket belongs to that thread; its byte
// counters are read by other threads without a lock.

#include <string>

#include "engine/tcp_session.h"
#include "foundation/x1_socket.h"

namespace kelvane {

class CTCPService;

class CTwoEndTCPSession : public CTCPSession, public TCPServiceSettings {
    KELVANE_DECLARE_DYNAMIC(CTwoEndTCPSession)

  public:
    static constexpr DWORD kNoAddress = 0xFFFFFFFF;
    // The wait for the proxy's answer line of a CONNECT, in all.
    static constexpr DWORD kTunnelReplyTimeoutMs = 30000;
    // The longest SOCKS 4 user identification sent.
    static constexpr std::size_t kMaxSOCKSUserLength = 80;

    explicit CTwoEndTCPSession(SOCKET accepted = INVALID_SOCKET);

    // The service's ConnectMethod, ProxyServer, ProxyPort, SOCKS4Password and BypassProxyOnLocal, by
    // value (the accept path does this).
    void CopyProxySettings(const TCPServiceSettings& settings) override;

    // TRUE when the client side uses `address`; otherwise whether the server socket is connected
    // from exactly that local address.
    bool UsesLocalAddress(const std::string& address) override;
    DWORD GetServerBytesSent() override { return m_ServerSocket.GetBytesSent(); }
    DWORD GetServerBytesReceived() override { return m_ServerSocket.GetBytesReceived(); }
    DWORD GetServerBytes() override { return GetServerBytesSent() + GetServerBytesReceived(); }
    DWORD GetTotalBytes() override { return GetClientBytes() + GetServerBytes(); }
    // 2 "Server name", 3 "Server port number", 34 "Server IP address" (dotted); the others as
    // CSession.
    void GetColumn(int variable, CKVDataObject& value) override;

    // Connects `socket` (created, stream) to `host`:`port` by this session's ConnectMethod. With
    // BypassProxyOnLocal a host that answers an echo request is reached directly, and the session
    // stays direct from then on. With an InterfaceMethod other than 0 the socket is first bound to
    // the outgoing interface's address. Refused with 10022: an unknown connect method; a host with a
    // control character or a blank when it goes to an upstream server; unless m_DestinationConfigured,
    // a direct destination on which one of the gateway's own stream services listens, and one in
    // 127.0.0.0/8, 0.0.0.0/8 or on an own address for a client that is not on the gateway itself.
    // A direct connect goes to m_ServerAddress when `host` is m_ServerName and it is known. Throws
    // X1SocketException for every failure
    // (code 0 with the SOCKS or tunnel text for an upstream server's refusal or bad answer).
    virtual void ConnectServer(X1Socket& socket, const std::string& host, WORD port);

    X1Socket& ServerSocket() { return m_ServerSocket; }

  protected:
    // Steps 2 to 7 of the connect sequence for m_ServerName and m_ServerPort, which the protocol has
    // set with its description. False when the access right refused (the session has been ended).
    // Throws what the gate and ConnectServer throw.
    bool OpenServerConnection();
    // Steps 3 and 4: the dial-on-demand gate, then, when m_ServerAddress is still unknown, the
    // resolution and the access check again. False when the access right refused (the session has
    // been ended). Throws what the gate throws.
    bool PassDialGate();
    // Steps 5 to 7: creates the server socket and connects it by ConnectServer (unless it is
    // connected already: a socket handed over), then selects read and close events on it. Throws
    // X1SocketException.
    void ConnectServerSocket();
    // Event 75 and the "Requested" lines (user level 32, service level 8) with empty texts.
    void AnnounceRequest();

  private:
    void BypassWhenLocal(const std::string& host);
    void BindToOutgoingInterface(X1Socket& socket);
    void RequestSOCKS4(X1Socket& socket, const std::string& host, WORD port);
    void OpenHTTPTunnel(X1Socket& socket, const std::string& host, WORD port);
    void RefuseOwnDestination(DWORD address, WORD port);

  public:
    X1Socket m_ServerSocket;
    std::string m_ServerLocalAddress;
    std::string m_ServerName;
    DWORD m_ServerAddress = kNoAddress;
    DWORD m_ServerPort = 0;
    // Set by a protocol whose destination comes from the administrator (a mapping's destination, the
    // non-proxy host), which may be one of the gateway's own services; a destination that a client
    // chose may not.
    bool m_DestinationConfigured = false;
};

// The failure text of an upstream server: the registry value `value` under `key` when set, else
// `defaultText`, with its "%s" replaced by `host` and its "%u" by `port` ("%%" is one '%'; other
// conversions stay as written, so a registry text is never used as a printf format).
std::string UpstreamFailureText(const char* key, const char* value, const char* defaultText,
                                const std::string& host, WORD port);

}  // namespace kelvane
