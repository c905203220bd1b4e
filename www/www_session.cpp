/*
 * Takes a browser connection from the accepted socket to a complete request header, and keeps the
 * phase that tells other handlers how far the dialogue has come. ReceiveRequest gathers bytes over
 * as many calls as the header needs, parts header from body and moves the phase on. A socket
 * handed over by the SOCKS side is held in m_HandOver until Initialize attaches it, so
 * SetReferredBySOCKS has to run before that.
 */
#include "www/www_session.h"

#include <cstring>
#include <utility>

#include "foundation/config_store.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"
#include "www/www_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CWWWSession, CTwoEndTCPSession, 1)

namespace texts = www_texts;

std::string DefaultFTPPassword() {
    return ConfigGetString("Settings", "FTPAnonymousPassword", texts::kDefaultFTPPassword);
}

CWWWSession::CWWWSession(SOCKET accepted, const WWWServiceSettings& settings)
    : CTwoEndTCPSession(accepted), WWWServiceSettings(settings) {
    m_Kind = kSessionKindWWW;
    SetDescription("http://");
}

CWWWSession::~CWWWSession() {
    // A connection handed over to a session that never started.
    if (m_HandOver.m_HandedOverSocket != INVALID_SOCKET) {
        SocketClose(m_HandOver.m_HandedOverSocket);
    }
}

DWORD CWWWSession::GetMaxCredentialLevel() {
    return m_UseJavaClient != 0 ? 2 : 0;
}

void CWWWSession::MarkRequestReceived() {
    // The test keeps a late call from pulling a session that is already relaying back to
    // kAnswering.
    if (m_Phase == Phase::kReadingRequest) {
        m_Phase = Phase::kAnswering;
    }
}

// This and MarkResponseHeaderComplete may come in either order and meet in kRelayingBothWays: from
// kAnswering, one order passes through kSendingClientData, the other through kRelayingResponse. A
// repeated call changes nothing.
void CWWWSession::MarkServerReady() {
    switch (m_Phase) {
        case Phase::kReadingRequest:
        case Phase::kAnswering:
            m_Phase = Phase::kSendingClientData;
            return;
        case Phase::kRelayingResponse:
            m_Phase = Phase::kRelayingBothWays;
            return;
        default:
            return;
    }
}

void CWWWSession::MarkResponseHeaderComplete() {
    switch (m_Phase) {
        case Phase::kReadingRequest:
        case Phase::kAnswering:
            m_Phase = Phase::kRelayingResponse;
            return;
        case Phase::kSendingClientData:
            m_Phase = Phase::kRelayingBothWays;
            return;
        default:
            return;
    }
}

void CWWWSession::SendAccessDenied() {
    // Makes one receive at most and ignores its result, so the notice goes out even if the header
    // is still incomplete.
    if (!IsRequestReceived() && m_ClientSocket.IsConnected()) {
        try {
            ReceiveRequest();
        } catch (const X1SocketException&) {
            // The page below tells the browser all the same.
        }
    }
    SendNotice(www_texts::notice_status::kAccessDenied, www_texts::notices::kAccessDenied);
}

void CWWWSession::GetVariable(const std::string& name, std::string& value) {
    value = GetRequestHeader(name);
}

void CWWWSession::GetColumn(int variable, CKVDataObject& value) {
    // Read only: the rights check asks before any request has come.
    const WWWRequestState& request = *std::as_const(m_Request);
    switch (variable) {
        case 12:
            value.SetString(request.m_Scheme);
            return;
        case 13:
            value.SetString(request.m_Method);
            return;
        case 14:
            value.SetString(request.m_Path);
            return;
        case 15:
            value.SetString(request.m_URL);
            return;
        case 16:
            value.SetString(request.m_PostData);
            return;
        case 17:
            value.SetString(request.m_Query);
            return;
        case 18:
            // Leaves the value as the caller passed it, and keeps 18 from reaching the base class.
            return;
        case 31:
            value.SetInt(m_HandOver.m_HandedOver ? 1 : 0);
            return;
        default:
            CTwoEndTCPSession::GetColumn(variable, value);
    }
}

void CWWWSession::Initialize() {
    m_Client.m_GatewayPort = m_ClientSocket.GetLocalPort();
    if (m_HandOver.m_HandedOverSocket != INVALID_SOCKET) {
        m_ServerSocket.Attach(m_HandOver.m_HandedOverSocket);
        // The server socket has the handle now; without this reset the destructor would close it a
        // second time.
        m_HandOver.m_HandedOverSocket = INVALID_SOCKET;
    }
}

void CWWWSession::OnExit() {
    if (m_Cache.m_CacheEntryOpen) {
        // An entry still open here belongs to a response that never finished, so false has its
        // body file deleted. This must precede ClearHeaders, because FinishCacheEntry reads the
        // response headers.
        FinishCacheEntry(false);
    }
    ClearHeaders();
}

void CWWWSession::SetHandOver(DWORD action, const std::string& host, DWORD port, DWORD cacheNonProxy) {
    m_NonProxyRequestAction = action;
    m_NonProxyRequestHost = host;
    m_NonProxyRequestPort = port;
    // Replaces the value copied from the service's settings, for this session only.
    m_CacheNonProxyRequests = cacheNonProxy;
}

void CWWWSession::SetReferredBySOCKS(SOCKET server, const std::string& host, DWORD port, DWORD servicePort) {
    m_HandOver.m_HandedOver = true;
    m_HandOver.m_HandedOverSocket = server;
    m_HandOver.m_SOCKSTargetHost = host;
    m_HandOver.m_SOCKSTargetPort = port;
    m_HandOver.m_WWWServicePort = servicePort;
}

void CWWWSession::ClearHeaders() {
    // Asking first avoids making the request part just to empty it when no request ever came.
    if (m_Request.IsMade()) {
        m_Request->m_RequestHeaders.Clear();
    }
    if (m_Response.IsMade()) {
        m_Response->m_ResponseHeaders.Clear();
    }
}

// False means either that more bytes are needed or that the session has been ended, so a caller
// cannot tell the two apart by the result. True does not promise a usable request: a malformed one
// also returns true, with m_RequestMalformed set.
bool CWWWSession::ReceiveRequest() {
    try {
        const int count = m_ClientSocket.Receive(m_Client.m_ReadBuffer, kReadBufferSize);
        if (count <= 0) {
            return false;
        }
        if (!m_Client.m_RequestBuffer.Append(m_Client.m_ReadBuffer, count)) {
            LogService(kServiceLogDebug, "%s", texts::kReceiveRequestMemory);
            Terminate(kEndOutOfMemory);
            return false;
        }
        const std::int32_t bodyStart =
            m_Client.m_HeaderEnd.Find(m_Client.m_RequestBuffer.Data(), m_Client.m_RequestBuffer.Length());
        // With no header end found, 65536 buffered bytes still wait for more, while 65537 go on to
        // be marked malformed.
        if (bodyStart < 0 && m_Client.m_RequestBuffer.Length() <= kMaxRequestHeader) {
            LogService(kServiceLogDebug, "%s", texts::kMoreToCome);
            return false;
        }
        // Body bytes all came with the last receive, so they fit the read buffer; a header past the
        // bound is malformed, and nothing of it is kept as body.
        m_Client.m_ReadCount = bodyStart < 0 ? 0 : m_Client.m_RequestBuffer.Length() - bodyStart;
        if (bodyStart < 0 || bodyStart > kMaxRequestHeader || m_Client.m_ReadCount > kReadBufferSize) {
            m_Client.m_RequestMalformed = true;
            m_Client.m_ReadCount = 0;
        }
        if (m_Client.m_ReadCount > 0) {
            // Overwriting the read buffer loses nothing, since its bytes were appended to the
            // request buffer above. With 700 bytes buffered and the body starting at 600, the last
            // 100 move to the front of the read buffer.
            std::memcpy(m_Client.m_ReadBuffer, m_Client.m_RequestBuffer.Data() + bodyStart,
                        static_cast<std::size_t>(m_Client.m_ReadCount));
            LogService(kServiceLogDebug, texts::kRequestHasBody, static_cast<unsigned>(m_Client.m_ReadCount));
        }
        // The index can equal kReadBufferSize, so the array must have one byte more than a receive
        // may fill.
        m_Client.m_ReadBuffer[m_Client.m_ReadCount] = '\0';
        // Leaves just the header in the request buffer, 600 bytes in the example above, so body
        // bytes are not held in both places.
        m_Client.m_RequestBuffer.DropTail(m_Client.m_RequestMalformed ? 0 : m_Client.m_ReadCount);
        MarkRequestReceived();
        return true;
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogDebug, texts::kReceiveRequestSocketError, static_cast<unsigned>(ThreadId()));
        SendSocketErrorPage(failure);
        Terminate(kEndRefused);
        return false;
    }
}

}  // namespace kelvane
