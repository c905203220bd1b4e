// The two socket handlers that drive a WWW session, and the dispatch of a parsed request.

#include "engine/engine_context.h"
#include "foundation/x1_socket_exception.h"
#include "www/request_line_parser.h"
#include "www/www_service.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

namespace {

bool IsSocket(const X1Socket& socket, WPARAM handle) {
    return socket.GetSocket() != INVALID_SOCKET && static_cast<WPARAM>(socket.GetSocket()) == handle;
}

}  // namespace

void CWWWSession::OnRead(WPARAM wParam, LPARAM) {
    if (IsTerminated()) {
        return;
    }
    // While the request header comes in, the session's deadline stays its start plus the time-out:
    // a client that dribbles a header would otherwise hold the session for as long as it likes.
    if (IsRequestReceived()) {
        ResetIdleTimer();
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            OnClientData();
        } else if (IsSocket(m_ServerSocket, wParam)) {
            OnServerData();
        }
    } catch (const X1SocketException& failure) {
        SendSocketErrorPage(failure);
        LogService(kServiceLogError, texts::kOnReadSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kOnReadUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CWWWSession::OnClose(WPARAM wParam, LPARAM lParam) {
    if (IsTerminated()) {
        return;
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            OnClientClosed();
        } else if (IsSocket(m_ServerSocket, wParam)) {
            OnServerClosed(static_cast<int>(lParam));
        }
    } catch (const X1SocketException& failure) {
        SendSocketErrorPage(failure);
        LogService(kServiceLogError, texts::kOnCloseSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kOnCloseUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CWWWSession::OnClientData() {
    if (!IsRequestReceived()) {
        if (!ReceiveRequest() || IsTerminated()) {
            return;
        }
        ResetIdleTimer();
        switch (ParseRequest()) {
            case kParseGoOn:
                DispatchRequest();
                return;
            case kParseAnswered:
                Terminate(kEndNormal);
                return;
            case kParseRefused:
                return;  // the rights check has answered and ended the session
            default:
                LogService(kServiceLogError, "%s", texts::kMalformedRequest);
                SendNotice(www_texts::notice_status::kMalformedRequest,
                           www_texts::notices::kMalformedRequest);
                Terminate(kEndRefused);
                return;
        }
    }
    if (!IsServerReady()) {
        // The data waits in the socket until the server side is ready.
        m_Client.m_ClientDataWaiting = true;
        return;
    }
    switch (m_Request->m_Protocol) {
        case kProtocolHTTP:
        case kProtocolHTTPS:
        case kProtocolSSL:
            // Request bodies of "https://" requests forwarded as HTTP are relayed like any other.
            for (int read = 0; read < kReadsPerEvent && !IsTerminated(); ++read) {
                RelayClientData();
                if (m_Client.m_ReadCount < kReadBufferSize) {
                    break;
                }
            }
            return;
        case kProtocolFTP:
            // FTP for browsers, a part of its own, will take uploads here.
            return;
        default:
            LogService(kServiceLogDebug, texts::kAlreadyReceived, static_cast<unsigned>(ThreadId()));
    }
}

void CWWWSession::OnServerData() {
    switch (m_Request->m_Protocol) {
        case kProtocolHTTP:
        case kProtocolHTTPS:
        case kProtocolSSL:
            if (!IsResponseHeaderComplete()) {
                if (HTTPReceiveResponse() == 0 || IsTerminated()) {
                    return;
                }
                ParseResponseHeader();
                ProcessResponse();
                if (!IsTerminated() && m_Client.m_ReadCount > 0) {
                    RelayServerData();
                }
                return;
            }
            RelayWaitingServerData();
            return;
        case kProtocolFTP:
            // FTP for browsers, a part of its own, will read its control replies here.
            return;
        default:
            return;
    }
}

void CWWWSession::FinishResponseAtClose() {
    // What is still readable takes the normal way first.
    while (!IsTerminated() && !IsResponseHeaderComplete() && m_ServerSocket.IsConnected()) {
        const std::int32_t before = m_Response->m_ResponseHeaderBuffer.Length();
        if (HTTPReceiveResponse() == 1) {
            ParseResponseHeader();
            ProcessResponse();
            if (!IsTerminated() && m_Client.m_ReadCount > 0) {
                RelayServerData();
            }
        } else if (m_Response->m_ResponseHeaderBuffer.Length() == before) {
            break;  // nothing more came
        }
    }
    if (IsTerminated()) {
        return;
    }
    if (!IsResponseHeaderComplete()) {
        // A header that never ended (a "200" still waiting for the rest) reaches the browser as it
        // came, rather than being dropped.
        if (!m_Response->m_ResponseHeaderBuffer.Empty()) {
            m_ClientSocket.Send(m_Response->m_ResponseHeaderBuffer.Data(),
                                m_Response->m_ResponseHeaderBuffer.Length());
        }
        return;
    }
    DrainServer();
}

void CWWWSession::RelayWaitingServerData() {
    // Each receive takes at most one read buffer. A full one means more may be waiting: reading it
    // now, rather than at the next read event, saves a round through the event dispatcher for every
    // block of a large body. It also means a long body, which from then on comes in wider pieces;
    // the bytes and their order stay those of the server.
    for (int read = 0; read < kReadsPerEvent && !IsTerminated(); ++read) {
        int count = MoveServerData();
        if (count < 0) {
            if (!ReadServerData()) {
                return;
            }
            RelayServerData();
            count = m_Client.m_ReadCount;
        }
        if (count == 0 || count < m_Client.m_ReadBuffer.Room()) {
            return;
        }
        m_Client.m_ReadBuffer.WidenForBody();
    }
}

void CWWWSession::DrainServer() {
    while (!IsTerminated() && ReadServerData()) {
        RelayServerData();
    }
}

void CWWWSession::OnClientClosed() {
    if (m_Cache.m_CacheEntryOpen) {
        const std::string length = GetResponseHeader("content-length");
        FinishCacheEntry(CacheEntryMatchesLength(length));
    }
    m_ClientSocket.Close();
    m_ServerSocket.Close();
    LogService(kServiceLogDebug, texts::kClientClosed, static_cast<unsigned>(ThreadId()));
    Terminate(kEndRefused);
}

void CWWWSession::OnServerClosed(int closeError) {
    // FTP for browsers, a part of its own, will end its dialogue here (its refused log-on, its data
    // connection); an HTTP response is finished.
    if (m_Request->m_Protocol != kProtocolFTP) {
        FinishResponseAtClose();
        if (m_Cache.m_CacheEntryOpen) {
            // Only an orderly end marks the end of a body without "content-length": after a reset
            // the body may have stopped anywhere. A body of its announced length is whole either way.
            FinishCacheEntry(closeError == 0 || CacheEntryMatchesLength(GetResponseHeader("content-length")));
        }
    }
    m_ClientSocket.Close();
    m_ServerSocket.Close();
    LogService(kServiceLogDebug, texts::kServerClosed, static_cast<unsigned>(ThreadId()));
    Terminate(kEndNormal);
}

void CWWWSession::DispatchRequest() {
    switch (m_Request->m_Protocol) {
        case kProtocolHTTP:
        case kProtocolHTTPS:
            if (IsRequestLoop()) {
                LogService(kServiceLogRefused, texts::kRequestLoop, GetClientAddress().c_str());
                SendNotice(www_texts::notice_status::kLoopDetected, www_texts::notices::kRequestLoop);
                Terminate(kEndRefused);
                return;
            }
            CheckCache();
            HTTPProcessRequest();
            return;
        case kProtocolFTP:
            FTPProcessRequest();
            return;
        case kProtocolSSL:
            SSLPreProcessRequest();
            return;
        default:
            SendNotice(www_texts::notice_status::kProtocolNotSupported, www_texts::notices::kProtocolError);
            LogService(kServiceLogError, texts::kProtocolNotSupported, m_Request->m_Scheme.c_str());
            Terminate(kEndRefused);
    }
}

bool CWWWSession::IsRequestLoop() {
    if (IsLocalServerRequest()) {
        return false;
    }
    // For a session handed over by the SOCKS proxy that address is the SOCKS target, a server of its
    // own: only a WWW proxy of the gateway listening there would be a loop.
    if (!m_HandOver.m_HandedOver && m_ServerName == GatewayHost() && m_ServerPort == GatewayPort()) {
        return true;
    }
    // Another spelling of one of the gateway's addresses, where a WWW proxy of the gateway listens:
    // the address the request was resolved to names it.
    return m_ConnectMethod == CTCPService::kConnectDirect &&
           dynamic_cast<CWWWService*>(TheEngineContext().FindOwnServiceAt(m_ServerAddress, m_ServerPort)) !=
               nullptr;
}

bool CWWWSession::IsLocalServerRequest() const {
    return (m_IsNonProxyRequest != 0 && m_NonProxyRequestAction == kNonProxyLocal) ||
           IsInternalResourcePath(m_Request->m_Path);
}

}  // namespace kelvane
