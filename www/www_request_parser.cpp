// Parsing of the browser's request and the handling of requests addressed to the gateway itself.

#include <cstring>
#include <optional>
#include <string>

#include "engine/engine_context.h"
#include "engine/tcp_service.h"
#include "foundation/format.h"
#include "foundation/text_helpers.h"
#include "www/request_line_parser.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

// Body bytes of a POST that came with the header, up to the first zero byte.
void CWWWSession::TakePostData() {
    if (!EqualsIgnoringCase(m_Request->m_Method, "POST") || m_Client.m_ReadCount <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(m_Client.m_ReadCount);
    m_Request->m_PostData.assign(m_Client.m_ReadBuffer, ::strnlen(m_Client.m_ReadBuffer, count));
}

// A request handed over by the SOCKS proxy: a proxy request goes on through the SOCKS target as
// the upstream proxy; a "Host" header names the target.
void CWWWSession::TakeHandOver(std::string& hostText) {
    if (!m_HandOver.m_HandedOver) {
        return;
    }
    if (m_IsNonProxyRequest == 0 && m_ServerSocket.GetSocket() != INVALID_SOCKET) {
        m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
        m_ProxyServer = m_HandOver.m_SOCKSTargetHost;
        m_ProxyPort = m_HandOver.m_SOCKSTargetPort;
    }
    const std::string host = TrimLeadingWhiteSpace(GetRequestHeader("Host"));
    if (!host.empty()) {
        hostText = host;
        m_IsNonProxyRequest = 0;
    }
}

void CWWWSession::TakeTarget(const RequestTarget& target) {
    if (target.credentials) {
        m_FTPLogOn->m_FTPUser = target.user;
        m_FTPLogOn->m_FTPPassword = target.password;
        m_FTPLogOn->m_FTPCredentialsFromURL = true;
    }
    m_ServerName = target.host;
    m_Request->m_PortText = target.portText;
    m_ServerPort = target.port;
    m_Request->m_URL = RequestURL(target, m_Request->m_Path);
}

// The walk over the request header and the target it names: the session's request fields. False
// when the request is malformed.
bool CWWWSession::TakeRequestFields() {
    ParsedRequest request;
    const CByteBuffer& buffer = m_Client.m_RequestBuffer;
    if (!ParseRequestHeader(buffer.Data(), static_cast<std::size_t>(buffer.Length()), request)) {
        return false;
    }
    if (request.isConnect) {
        SetDescription(texts::kConnectDescription);
    }
    m_Request->m_Method = request.method;
    m_Request->m_Scheme = request.scheme;
    m_Request->m_Path = request.path;
    m_Request->m_Query = request.query;
    m_Request->m_HTTPVersion = request.version;
    m_IsNonProxyRequest = request.noScheme ? 1 : 0;
    m_Request->m_RequestHeaders = std::move(request.headers);
    if (!RequestBodyLength(m_Request->m_Method, m_Request->m_RequestHeaders, m_Request->m_ClientBodyLeft)) {
        return false;
    }
    m_Request->m_Protocol = ProtocolFromScheme(m_Request->m_Scheme);
    TakePostData();

    std::string hostText = request.hostText;
    TakeHandOver(hostText);
    if (m_IsNonProxyRequest != 0 && m_NonProxyRequestAction == CWWWSession::kNonProxyForward) {
        FormatString(hostText, texts::kNonProxyHostText, m_NonProxyRequestHost.c_str(),
                     static_cast<unsigned>(m_NonProxyRequestPort));
    }
    RequestTarget target;
    if (!SplitHostText(hostText, m_Request->m_Protocol, target)) {
        return false;
    }
    // The client chose this host: one that no name or address can be is its fault, not the
    // gateway's.
    if (m_IsNonProxyRequest == 0 && !IsValidHostName(target.host)) {
        return false;
    }
    TakeTarget(target);
    return true;
}

// The administrator's destination for a request to the gateway.
void CWWWSession::ForwardToConfiguredHost() {
    m_ServerName = m_NonProxyRequestHost;
    m_DestinationConfigured = true;
    if (m_PrependResource != 0) {
        m_Request->m_Path = m_PrependInfo + m_Request->m_Path;
    }
    // The configured port always applies, 80 included: a request that named the gateway's own port
    // must not be sent to that port of the configured host.
    m_ServerPort = m_NonProxyRequestPort;
    FormatString(m_Request->m_PortText, "%u", static_cast<unsigned>(m_NonProxyRequestPort));
}

// A request addressed to the gateway itself: an internal resource, or the non-proxy action. Nothing
// when the request goes on to the administrator's destination.
std::optional<int> CWWWSession::HandleRequestForGateway() {
    if (IsInternalResourcePath(m_Request->m_Path)) {
        ServeFile(m_Request->m_Path);
        LogService(kServiceLogDebug, texts::kSentResource, m_Request->m_Path.c_str() + 1,
                   static_cast<unsigned>(ThreadId()));
        return CWWWSession::kParseAnswered;
    }
    m_IsNonProxyRequest = 1;
    switch (m_NonProxyRequestAction) {
        case CWWWSession::kNonProxyForward:
            ForwardToConfiguredHost();
            return std::nullopt;
        case CWWWSession::kNonProxyRedirect:
            m_ClientSocket.SendFormatted(texts::kRedirectAnswer, m_RedirectURL.c_str());
            m_ClientSocket.Close();
            return CWWWSession::kParseAnswered;
        case CWWWSession::kNonProxyLocal: {
            std::string description;
            FormatString(description, texts::kLocalServerDescription, m_Request->m_Method.c_str(),
                         m_Request->m_Path.empty() ? "/" : m_Request->m_Path.c_str());
            SetDescription(description);
            m_Request->m_Protocol = kProtocolHTTP;
            return CWWWSession::kParseGoOn;
        }
        default:
            // Refused, as is an action this version does not know.
            return CWWWSession::kParseMalformed;
    }
}

std::string CWWWSession::SessionDescription() const {
    RequestTarget target;
    target.host = m_ServerName;
    target.portText = m_Request->m_PortText;
    return RequestDescription(m_Request->m_Scheme, target, m_Request->m_Path);
}

int CWWWSession::ParseRequest() {
    if (m_Client.m_RequestMalformed) {
        return kParseMalformed;
    }
    try {
        if (!TakeRequestFields()) {
            return kParseMalformed;
        }
    } catch (...) {
        // Whatever fails while the request is read makes it malformed.
        return kParseMalformed;
    }

    if ((m_ServerName == GatewayHost() && m_ServerPort == GatewayPort()) || m_IsNonProxyRequest != 0) {
        if (const std::optional<int> answered = HandleRequestForGateway()) {
            return *answered;
        }
    }

    SetDescription(SessionDescription());
    m_Request->m_RequestHeaders.RemoveHopByHop();

    AnnounceRequest();
    m_ServerAddress = TheEngineContext().ResolveHost(m_ServerName);
    if (!CheckAccess(false)) {
        return kParseRefused;
    }
    if (GetLogonLevel() < GetRequiredLevel()) {
        // Admitted only because the log-on page may still raise the user's level.
        SendJavaClientPage();
        return kParseAnswered;
    }
    return kParseGoOn;
}

}  // namespace kelvane
