// The SSL tunnel of a CONNECT request: the browser is joined to the target (or to the upstream
// proxy's tunnel), and from then on bytes are copied both ways until one side closes.

#include <algorithm>
#include <cstring>

#include "engine/engine_context.h"
#include "engine/tcp_service.h"
#include "foundation/address_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "www/request_line_parser.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

void CWWWSession::SSLPreProcessRequest() {
    LogService(kServiceLogDebug, texts::kTunnelling, static_cast<unsigned>(ThreadId()));
    if (m_ConnectMethod == CTCPService::kConnectUpstreamProxy) {
        // The upstream proxy opens the tunnel: the request goes there as "CONNECT host:port".
        HTTPProcessRequest();
        return;
    }
    try {
        EngineContext& engine = TheEngineContext();
        if (engine.IsOwnAddress(m_ServerName)) {
            // A tunnel back into the gateway goes only to the address that the browser used.
            // Compared as addresses: "localhost" is the 127.0.0.1 that the browser used.
            if (engine.ResolveHost(m_ServerName) != StringToHostAddress(m_LocalAddress)) {
                LogService(kServiceLogRefused, "%s", texts::kTunnelToOwnAddress);
            }
            m_ServerName = m_LocalAddress;
            m_ServerAddress = StringToHostAddress(m_LocalAddress);
        }
        if (!PassDialGate()) {
            return;
        }
        ConnectServerSocket();
        if (m_Client.m_ReadCount > 0) {
            // Bytes that the browser sent in the same packet as its request belong to the tunnel.
            m_ServerSocket.Send(m_Client.m_ReadBuffer, m_Client.m_ReadCount);
            m_Client.m_ReadCount = 0;
        }
        m_ClientSocket.Send(texts::kConnectionEstablished,
                            static_cast<int>(std::strlen(texts::kConnectionEstablished)));
        MarkResponseHeaderComplete();
        MarkServerReady();
        if (m_Client.m_ClientDataWaiting) {
            m_Client.m_ClientDataWaiting = false;
            RelayClientData();
        }
    } catch (const X1SocketException& failure) {
        SendSocketErrorPage(failure);
        LogService(kServiceLogError, texts::kTunnelSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    }
}

void CWWWSession::RelayClientData() {
    const int count = m_ClientSocket.Receive(m_Client.m_ReadBuffer, kReadBufferSize);
    m_Client.m_ReadCount = count > 0 ? count : 0;
    m_Client.m_ReadBuffer[m_Client.m_ReadCount] = '\0';
    const int forwarded = ClientBytesToForward(m_Client.m_ReadCount);
    if (forwarded > 0 && m_ServerSocket.GetSocket() != INVALID_SOCKET) {
        m_ServerSocket.Send(m_Client.m_ReadBuffer, forwarded);
    }
}

int CWWWSession::ClientBytesToForward(int count) {
    if (m_Request->m_ClientBodyLeft == kUnlimitedBody || count <= 0) {
        return count;
    }
    const auto forwarded = static_cast<int>(std::min<std::int64_t>(count, m_Request->m_ClientBodyLeft));
    m_Request->m_ClientBodyLeft -= forwarded;
    if (forwarded < count) {
        // A second request behind this one would reach the server unchecked by the rights.
        LogService(kServiceLogRefused, texts::kDroppedAfterRequest, static_cast<unsigned>(count - forwarded));
    }
    return forwarded;
}

}  // namespace kelvane
