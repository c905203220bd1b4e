#include "proxies/tcp_mapping_session.h"

#include "foundation/format.h"
#include "foundation/secure_channel.h"
#include "foundation/x1_socket_exception.h"
#include "proxies/proxies_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CTCPMappingSession, CTwoEndTCPSession, 1)

namespace texts = proxies_texts;

namespace {

// The link's client type of a mapping.
constexpr BYTE kMappingLinkType = 1;

bool IsSocket(const X1Socket& socket, WPARAM handle) {
    return socket.GetSocket() != INVALID_SOCKET && static_cast<WPARAM>(socket.GetSocket()) == handle;
}

// A connection that the peer has reset cannot be shut down any more; closing it is all that is left.
void ShutDownBoth(X1Socket& socket) {
    try {
        socket.ShutDown(SOCKET_SHUT_BOTH);
    } catch (const X1SocketException&) {
    }
}

}  // namespace

CTCPMappingSession::CTCPMappingSession(SOCKET accepted, const CMappings* rules)
    : CTwoEndTCPSession(accepted), m_Rules(rules) {
    m_Kind = kSessionKindMapping;
    m_DestinationConfigured = true;
    SetDescription(texts::kTCPMappingDescription);
}

void CTCPMappingSession::Initialize() {
    try {
        ChooseAndConnect();
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kMappingInitializeSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kMappingInitializeUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CTCPMappingSession::ChooseAndConnect() {
    CHostPort destination;
    if (m_Rules == nullptr || !m_Rules->FindDestination({m_ClientAddress, m_UserName}, destination)) {
        LogService(kServiceLogRefused, "%s", texts::kNoMapping);
        Terminate(kEndRefused);
        return;
    }
    if (m_Link.m_EncryptConnectionsIn != 0) {
        AcceptIncomingLink();
    }
    m_ServerName = destination.m_Host;
    m_ServerPort = destination.m_Port;
    std::string description;
    FormatString(description, texts::kTCPMappingConnectedDescription, m_ServerName.c_str(),
                 static_cast<unsigned>(m_ServerPort));
    SetDescription(description);
    if (!OpenServerConnection()) {
        return;  // the access check has answered and ended the session
    }
    // The handshake switched the client's notifications off; what came meanwhile is reported now.
    m_ClientSocket.AsyncSelect();
    AnnounceRequest();
}

void CTCPMappingSession::AcceptIncomingLink() {
    m_ClientSocket.SetSecureChannel(kMappingLinkType, false, m_Link.m_SpecifyUserForIncomingConnection != 0,
                                    m_Link.m_UsernameIn, m_Link.m_PasswordIn);
    // An account without a password (the built-in Administrator's) would open the link to anybody
    // who knows its name.
    m_ClientSocket.GetSecureChannel()->SetRefuseEmptyPasswords(true);
    m_ClientSocket.ServerHandshake();
}

void CTCPMappingSession::ConnectServer(X1Socket& socket, const std::string& host, WORD port) {
    CTwoEndTCPSession::ConnectServer(socket, host, port);
    if (m_Link.m_EncryptConnectionsOut != 0 && &socket == &m_ServerSocket) {
        socket.SetSecureChannel(kMappingLinkType, false, false, m_Link.m_UsernameOut, m_Link.m_PasswordOut);
        socket.ClientHandshake();
    }
}

void CTCPMappingSession::OnRead(WPARAM wParam, LPARAM lParam) {
    if (IsTerminated()) {
        return;
    }
    if (lParam != kKeepIdleTimer) {
        ResetIdleTimer();
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            Relay(m_ClientSocket, m_ServerSocket, false);
        } else if (IsSocket(m_ServerSocket, wParam)) {
            Relay(m_ServerSocket, m_ClientSocket, false);
        }
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kMappingOnReadSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kMappingOnReadUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CTCPMappingSession::OnClose(WPARAM wParam, LPARAM) {
    if (IsTerminated()) {
        return;
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            EndAfterClose(m_ClientSocket, m_ServerSocket);
        } else if (IsSocket(m_ServerSocket, wParam)) {
            EndAfterClose(m_ServerSocket, m_ClientSocket);
        }
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kMappingOnCloseSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kMappingOnCloseUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CTCPMappingSession::Relay(X1Socket& from, X1Socket& to, bool drain) {
    do {
        const int count = from.Receive(m_Buffer.data(), static_cast<int>(kRelayBufferSize));
        m_LastCount = count > 0 ? static_cast<DWORD>(count) : 0;
        if (count <= 0) {
            return;
        }
        if (to.IsConnected()) {
            to.Send(m_Buffer.data(), count);
        }
    } while (drain);
}

void CTCPMappingSession::EndAfterClose(X1Socket& closed, X1Socket& other) {
    Relay(closed, other, true);
    ShutDownBoth(closed);
    closed.Close();
    if (other.IsConnected()) {
        // What was just relayed may still wait in the send queue, and closing a socket with unread
        // input (the other side's answer to it) resets the connection, which throws that queue away.
        // So the other side gets an orderly end after the relayed bytes, and what it still sends is
        // read and dropped until it ends too, for a bounded while.
        other.CloseAfterReply(kCloseLingerMs, kCloseLingerBytes);
    }
    Terminate(kEndNormal);
}

}  // namespace kelvane
