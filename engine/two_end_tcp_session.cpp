#include "engine/two_end_tcp_session.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/tcp_service.h"
#include "foundation/address_helpers.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"
#include "platform/socket_errors.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTwoEndTCPSession, CTCPSession, 1)

namespace texts = engine_texts;

namespace {

constexpr BYTE kSOCKSVersion = 4;
constexpr BYTE kSOCKSConnect = 1;
constexpr BYTE kSOCKSGranted = 90;
constexpr int kSOCKSReplySize = 8;

// A blank or a control character would let a host name add lines or words to what an upstream
// server reads.
bool IsSafeUpstreamHost(const std::string& host) {
    return !host.empty() &&
           std::none_of(host.begin(), host.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

bool IsStatusOK(const std::string& line) {
    if (line.size() <= 16) {
        return false;
    }
    const std::string_view start(line.data(), 12);
    return start == texts::kStatusOK10 || start == texts::kStatusOK11;
}

bool IsEmptyLine(const std::string& line) {
    return line == "\r\n" || line == "\n";
}

// Reads `length` bytes within `timeoutMs` in all; answers the count read when the time runs out or
// the peer ends first.
int ReceiveWithin(X1Socket& socket, BYTE* buffer, int length, DWORD timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int read = 0;
    while (read < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const int ready = SocketWaitReadable(socket.GetSocket(), static_cast<DWORD>(left.count()));
        if (ready == SOCKET_ERROR) {
            throw X1SocketException(WSAGetLastError());
        }
        if (ready == 0) {
            break;
        }
        const int count = socket.Receive(buffer + read, length - read);
        if (count == 0) {
            break;  // the peer has ended
        }
        read += count;
    }
    return read;
}

}  // namespace

std::string UpstreamFailureText(const char* key, const char* value, const char* defaultText,
                                const std::string& host, WORD port) {
    std::string format = ConfigGetString(key, value, defaultText);
    if (format.empty()) {
        format = defaultText;
    }
    return FillPercentFields(format, {host}, {port});
}

CTwoEndTCPSession::CTwoEndTCPSession(SOCKET accepted) : CTCPSession(accepted) {}

void CTwoEndTCPSession::CopyProxySettings(const TCPServiceSettings& settings) {
    static_cast<TCPServiceSettings&>(*this) = settings;
}

bool CTwoEndTCPSession::UsesLocalAddress(const std::string& address) {
    if (CTCPSession::UsesLocalAddress(address)) {
        return true;
    }
    if (!m_ServerSocket.IsConnected()) {
        return false;
    }
    if (m_ServerLocalAddress.empty()) {
        m_ServerLocalAddress = m_ServerSocket.GetLocalAddress();
    }
    return m_ServerLocalAddress == address;
}

void CTwoEndTCPSession::GetColumn(int variable, CKVDataObject& value) {
    if (!GetServerColumn(variable, m_ServerName, m_ServerPort, m_ServerAddress, value)) {
        CTCPSession::GetColumn(variable, value);
    }
}

void CTwoEndTCPSession::ConnectServer(X1Socket& socket, const std::string& host, WORD port) {
    if (m_BypassProxyOnLocal != 0 && m_ConnectMethod != CTCPService::kConnectDirect) {
        BypassWhenLocal(host);
    }
    if (m_ConnectMethod != CTCPService::kConnectDirect && !IsSafeUpstreamHost(host)) {
        throw X1SocketException(WSAEINVAL);
    }
    const auto proxyPort = static_cast<WORD>(m_ProxyPort);
    switch (m_ConnectMethod) {
        case CTCPService::kConnectDirect: {
            // One resolution: the connect goes to the address that the rights and the refusal
            // below judged, whatever a second look-up of the name would answer.
            const DWORD address = host == m_ServerName && m_ServerAddress != kNoAddress
                                      ? m_ServerAddress
                                      : TheEngineContext().ResolveHostOrThrow(host);
            RefuseOwnDestination(address, port);
            BindToOutgoingInterface(socket);
            socket.ConnectToAddress(address, port);
            return;
        }
        case CTCPService::kConnectUpstreamProxy:
            BindToOutgoingInterface(socket);
            socket.Connect(m_ProxyServer.c_str(), proxyPort);
            return;
        case CTCPService::kConnectSOCKS4:
            BindToOutgoingInterface(socket);
            socket.Connect(m_ProxyServer.c_str(), proxyPort);
            RequestSOCKS4(socket, host, port);
            return;
        case CTCPService::kConnectHTTPTunnel:
            BindToOutgoingInterface(socket);
            socket.Connect(m_ProxyServer.c_str(), proxyPort);
            OpenHTTPTunnel(socket, host, port);
            return;
        default:
            // Connecting nothing would leave the protocol relaying into a socket that goes nowhere.
            throw X1SocketException(WSAEINVAL);
    }
}

void CTwoEndTCPSession::BypassWhenLocal(const std::string& host) {
    const DWORD address = TheEngineContext().ResolveHostOrThrow(host);
    if (TheEngineContext().Ping(address)) {
        m_ConnectMethod = CTCPService::kConnectDirect;
    }
}

void CTwoEndTCPSession::BindToOutgoingInterface(X1Socket& socket) {
    if (m_InterfaceMethod == 0) {
        return;
    }
    // Binding the source address is enough on Linux; the do-not-route flag would keep every packet
    // off the gateway's routes, since Linux honours it.
    socket.Bind(0, m_OutgoingInterface.GetAddress().c_str());
}

void CTwoEndTCPSession::RefuseOwnDestination(DWORD address, WORD port) {
    // Only a destination that the administrator configured may be the gateway itself. A client may
    // not use the gateway to reach the gateway's own services around their rights, nor send a
    // connection round into the service it came from; and a client elsewhere may not reach the
    // programs that listen only on the gateway's loop-back or own addresses. A client on the gateway
    // reaches those without the proxy anyway.
    if (m_DestinationConfigured) {
        return;
    }
    if (TheEngineContext().FindOwnServiceAt(address, port) != nullptr ||
        (TheEngineContext().IsOwnHostAddress(address) &&
         !TheEngineContext().IsOwnHostAddress(StringToHostAddress(m_ClientAddress)))) {
        throw X1SocketException(WSAEINVAL);
    }
}

void CTwoEndTCPSession::RequestSOCKS4(X1Socket& socket, const std::string& host, WORD port) {
    const DWORD address = TheEngineContext().ResolveHostOrThrow(host);
    std::vector<BYTE> request = {kSOCKSVersion,
                                 kSOCKSConnect,
                                 static_cast<BYTE>(port >> 8),
                                 static_cast<BYTE>(port & 0xFF),
                                 static_cast<BYTE>(address >> 24),
                                 static_cast<BYTE>((address >> 16) & 0xFF),
                                 static_cast<BYTE>((address >> 8) & 0xFF),
                                 static_cast<BYTE>(address & 0xFF)};
    const std::string user = m_SOCKS4Password.substr(0, kMaxSOCKSUserLength);
    request.insert(request.end(), user.begin(), user.end());
    request.push_back(0);
    socket.Send(request.data(), static_cast<int>(request.size()));

    BYTE reply[kSOCKSReplySize] = {};
    if (ReceiveWithin(socket, reply, kSOCKSReplySize, TheEngineContext().GetDownstreamSOCKSConnectTimeout()) <
        kSOCKSReplySize) {
        throw X1SocketException(0, UpstreamFailureText(texts::kSOCKSKey, texts::kNoResponseValue,
                                                       texts::kNoResponseDefault, host, port)
                                       .c_str());
    }
    if (reply[1] != kSOCKSGranted) {
        throw X1SocketException(0, UpstreamFailureText(texts::kSOCKSKey, texts::kAccessDeniedValue,
                                                       texts::kAccessDeniedDefault, host, port)
                                       .c_str());
    }
}

void CTwoEndTCPSession::OpenHTTPTunnel(X1Socket& socket, const std::string& host, WORD port) {
    socket.SendFormatted(texts::kConnectRequest, host.c_str(), static_cast<unsigned>(port));
    const auto badResponse = [&] {
        return X1SocketException(0, UpstreamFailureText(texts::kSSLKey, texts::kBadResponseValue,
                                                        texts::kBadResponseDefault, host, port)
                                        .c_str());
    };
    // The answer is read line by line up to its empty line, so that an answer split across packets
    // is judged whole and whatever follows it stays in the socket for the tunnel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTunnelReplyTimeoutMs);
    const auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::max<long long>(left.count(), 0));
    };
    std::string line;
    socket.ReadLine(line, remainingMs());
    if (!IsStatusOK(line) || line.back() != '\n') {
        throw badResponse();
    }
    for (;;) {
        const DWORD wait = remainingMs();
        if (wait == 0 || socket.ReadLine(line, wait) == 0 || line.back() != '\n') {
            throw badResponse();
        }
        if (IsEmptyLine(line)) {
            return;
        }
    }
}

bool CTwoEndTCPSession::OpenServerConnection() {
    m_ServerAddress = TheEngineContext().ResolveHost(m_ServerName);
    if (!CheckAccess(false)) {
        return false;
    }
    if (!PassDialGate()) {
        return false;
    }
    ConnectServerSocket();
    return true;
}

bool CTwoEndTCPSession::PassDialGate() {
    EngineContext& engine = TheEngineContext();
    engine.CheckDialOnDemand(*this);
    if (m_ServerAddress != kNoAddress) {
        return true;
    }
    // A dial-up connection may be up now.
    m_ServerAddress = engine.ResolveHost(m_ServerName);
    return CheckAccess(false);
}

void CTwoEndTCPSession::ConnectServerSocket() {
    if (!m_ServerSocket.IsConnected()) {
        m_ServerSocket.Create(SOCKET_STREAM);
        ConnectServer(m_ServerSocket, m_ServerName, static_cast<WORD>(m_ServerPort));
    }
    m_ServerSocket.SetEventMask(FD_READ | FD_CLOSE);
    m_ServerSocket.AsyncSelect();
}

void CTwoEndTCPSession::AnnounceRequest() {
    theEngine.Framework().Events().NotifySessionChanged(*this);
    LogUser(kAuditRequested, "%s", "");
    LogService(kServiceLogRequested, "%s", "");
}

}  // namespace kelvane
