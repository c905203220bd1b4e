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

namespace {

// Body bytes of a POST that came with the header, up to the first zero byte.
void TakePostData(CWWWSession& session) {
    if (!EqualsIgnoringCase(session.m_Method, "POST") || session.m_ReadCount <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(session.m_ReadCount);
    session.m_PostData.assign(session.m_ReadBuffer, ::strnlen(session.m_ReadBuffer, count));
}

// A request handed over by the SOCKS proxy: a proxy request goes on through the SOCKS target as
// the upstream proxy; a "Host" header names the target.
void TakeHandOver(CWWWSession& session, std::string& hostText) {
    if (!session.m_HandedOver) {
        return;
    }
    if (session.m_IsNonProxyRequest == 0 && session.m_ServerSocket.GetSocket() != INVALID_SOCKET) {
        session.m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
        session.m_ProxyServer = session.m_SOCKSTargetHost;
        session.m_ProxyPort = session.m_SOCKSTargetPort;
    }
    const std::string host = TrimLeadingWhiteSpace(session.GetRequestHeader("Host"));
    if (!host.empty()) {
        hostText = host;
        session.m_IsNonProxyRequest = 0;
    }
}

void TakeTarget(CWWWSession& session, const RequestTarget& target) {
    if (target.credentials) {
        session.m_FTPUser = target.user;
        session.m_FTPPassword = target.password;
        session.m_FTPCredentialsFromURL = true;
    }
    session.m_ServerName = target.host;
    session.m_PortText = target.portText;
    session.m_ServerPort = target.port;
    session.m_URL = RequestURL(target, session.m_Path);
}

// The walk over the request header and the target it names: the session's request fields. False
// when the request is malformed.
bool TakeRequestFields(CWWWSession& session) {
    ParsedRequest request;
    const CByteBuffer& buffer = session.m_RequestBuffer;
    if (!ParseRequestHeader(buffer.Data(), static_cast<std::size_t>(buffer.Length()), request)) {
        return false;
    }
    if (request.isConnect) {
        session.SetDescription(texts::kConnectDescription);
    }
    session.m_Method = request.method;
    session.m_Scheme = request.scheme;
    session.m_Path = request.path;
    session.m_Query = request.query;
    session.m_HTTPVersion = request.version;
    session.m_IsNonProxyRequest = request.noScheme ? 1 : 0;
    session.m_RequestHeaders = std::move(request.headers);
    if (!RequestBodyLength(session.m_Method, session.m_RequestHeaders, session.m_ClientBodyLeft)) {
        return false;
    }
    session.m_Protocol = ProtocolFromScheme(session.m_Scheme);
    TakePostData(session);

    std::string hostText = request.hostText;
    TakeHandOver(session, hostText);
    if (session.m_IsNonProxyRequest != 0 &&
        session.m_NonProxyRequestAction == CWWWSession::kNonProxyForward) {
        FormatString(hostText, texts::kNonProxyHostText, session.m_NonProxyRequestHost.c_str(),
                     static_cast<unsigned>(session.m_NonProxyRequestPort));
    }
    RequestTarget target;
    if (!SplitHostText(hostText, session.m_Protocol, target)) {
        return false;
    }
    // The client chose this host: one that no name or address can be is its fault, not the
    // gateway's.
    if (session.m_IsNonProxyRequest == 0 && !IsValidHostName(target.host)) {
        return false;
    }
    TakeTarget(session, target);
    return true;
}

// The administrator's destination for a request to the gateway.
void ForwardToConfiguredHost(CWWWSession& session) {
    session.m_ServerName = session.m_NonProxyRequestHost;
    session.m_DestinationConfigured = true;
    if (session.m_PrependResource != 0) {
        session.m_Path = session.m_PrependInfo + session.m_Path;
    }
    // The configured port always applies, 80 included: a request that named the gateway's own port
    // must not be sent to that port of the configured host.
    session.m_ServerPort = session.m_NonProxyRequestPort;
    FormatString(session.m_PortText, "%u", static_cast<unsigned>(session.m_NonProxyRequestPort));
}

// A request addressed to the gateway itself: an internal resource, or the non-proxy action. Nothing
// when the request goes on to the administrator's destination.
std::optional<int> HandleRequestForGateway(CWWWSession& session) {
    if (IsInternalResourcePath(session.m_Path)) {
        session.ServeFile(session.m_Path);
        session.LogService(kServiceLogDebug, texts::kSentResource, session.m_Path.c_str() + 1,
                           static_cast<unsigned>(session.ThreadId()));
        return CWWWSession::kParseAnswered;
    }
    session.m_IsNonProxyRequest = 1;
    switch (session.m_NonProxyRequestAction) {
        case CWWWSession::kNonProxyForward:
            ForwardToConfiguredHost(session);
            return std::nullopt;
        case CWWWSession::kNonProxyRedirect:
            session.m_ClientSocket.SendFormatted(texts::kRedirectAnswer, session.m_RedirectURL.c_str());
            session.m_ClientSocket.Close();
            return CWWWSession::kParseAnswered;
        case CWWWSession::kNonProxyLocal: {
            std::string description;
            FormatString(description, texts::kLocalServerDescription, session.m_Method.c_str(),
                         session.m_Path.empty() ? "/" : session.m_Path.c_str());
            session.SetDescription(description);
            session.m_Protocol = kProtocolHTTP;
            return CWWWSession::kParseGoOn;
        }
        default:
            // Refused, as is an action this version does not know.
            return CWWWSession::kParseMalformed;
    }
}

std::string SessionDescription(const CWWWSession& session) {
    RequestTarget target;
    target.host = session.m_ServerName;
    target.portText = session.m_PortText;
    return RequestDescription(session.m_Scheme, target, session.m_Path);
}

}  // namespace

int CWWWSession::ParseRequest() {
    if (m_RequestMalformed) {
        return kParseMalformed;
    }
    try {
        if (!TakeRequestFields(*this)) {
            return kParseMalformed;
        }
    } catch (...) {
        // Whatever fails while the request is read makes it malformed.
        return kParseMalformed;
    }

    if ((m_ServerName == GatewayHost() && m_ServerPort == GatewayPort()) || m_IsNonProxyRequest != 0) {
        if (const std::optional<int> answered = HandleRequestForGateway(*this)) {
            return *answered;
        }
    }

    SetDescription(SessionDescription(*this));
    m_RequestHeaders.RemoveHopByHop();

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
