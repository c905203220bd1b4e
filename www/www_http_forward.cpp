// Forwarding of an HTTP request: the local web server and the cache answer first; otherwise the
// session passes the dial-on-demand gate, completes a single-label host name through the search
// order, connects by its connect method and sends the request as HTTP/1.0.

#include <string>

#include "engine/engine_context.h"
#include "engine/tcp_service.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

namespace {

constexpr WORD kDefaultHTTPPort = 80;
constexpr WORD kDefaultFTPPort = 21;

// Parts of a path that would reach outside the server root, or name a device or a share.
bool HasForbiddenPart(const std::string& path) {
    for (const char* part : {"..", ":", "\\\\", "/\\", "//"}) {
        if (path.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The CGI label stands right behind the path's first "/".
bool IsCGIPath(const std::string& decodedPath, const std::string& label) {
    const std::size_t slash = decodedPath.find('/');
    return !label.empty() && slash != std::string::npos &&
           decodedPath.compare(slash + 1, label.size(), label) == 0;
}

std::string WithPort(const std::string& host, DWORD port, DWORD defaultPort) {
    return port == defaultPort ? host : host + ":" + std::to_string(port);
}

// Methods whose request carries client data after the header (or opens a tunnel).
bool SendsClientData(const std::string& method) {
    return EqualsIgnoringCase(method, "CONNECT") || EqualsIgnoringCase(method, "POST") ||
           EqualsIgnoringCase(method, "PUT");
}

void SendText(X1Socket& socket, const std::string& text) {
    socket.Send(text.data(), static_cast<int>(text.size()));
}

}  // namespace

// The absolute URL an upstream WWW proxy is sent (an FTP request's protocol becomes HTTP, since the
// upstream proxy answers in HTTP).
std::string CWWWSession::UpstreamTarget() {
    std::string hostPart;
    if (m_Request->m_Protocol == kProtocolFTP) {
        m_Request->m_Protocol = kProtocolHTTP;
        hostPart = m_ServerName;
        if (m_FTPLogOn->m_FTPCredentialsFromURL) {
            hostPart = m_FTPLogOn->m_FTPUser + ":" + m_FTPLogOn->m_FTPPassword + "@" + hostPart;
        }
        hostPart = WithPort(hostPart, m_ServerPort, kDefaultFTPPort);
    } else {
        hostPart = WithPort(m_ServerName, m_ServerPort, kDefaultHTTPPort);
    }
    return m_Request->m_Method + " " + m_Request->m_Scheme + "://" + hostPart + m_Request->m_Path;
}

// The request as it goes to the server, by the connect method that the connection left.
std::string CWWWSession::RequestText() {
    std::string text;
    if (m_ConnectMethod != CTCPService::kConnectUpstreamProxy) {
        // Directly, or through a SOCKS 4 server or a CONNECT tunnel that already leads to the target.
        text = m_Request->m_Method + " " + (m_Request->m_Path.empty() ? std::string("/") : m_Request->m_Path);
    } else if (m_Request->m_Protocol == kProtocolSSL) {
        text = "CONNECT " + m_ServerName + ":" + std::to_string(m_ServerPort);
    } else {
        text = UpstreamTarget();
    }
    if (!m_Request->m_Query.empty()) {
        text += "?" + m_Request->m_Query;
    }
    text += texts::kRequestVersion;
    text += m_Request->m_RequestHeaders.Text();
    text += "\r\n";
    return text;
}

// The local web server answers; the session ends here, except while a CGI program runs.
void CWWWSession::AnswerFromLocalServer() {
    std::string decoded;
    UrlDecode(m_Request->m_Path, decoded);
    if (HasForbiddenPart(m_Request->m_Path) || HasForbiddenPart(decoded)) {
        SendNotice(www_texts::notice_status::kRequestDenied, www_texts::notices::kAccessDenied);
        Terminate(kEndRefused);
        return;
    }
    const bool cgi = IsCGIPath(decoded, m_CGILabel);
    if (EqualsIgnoringCase(m_Request->m_Method, "GET")) {
        if (cgi) {
            RunCGI(decoded);
            return;
        }
        ServeFile(decoded);
        Terminate(kEndNormal);
    } else if (EqualsIgnoringCase(m_Request->m_Method, "HEAD")) {
        SendFileHeader(decoded);
        Terminate(kEndNormal);
    } else if (EqualsIgnoringCase(m_Request->m_Method, "POST")) {
        if (cgi) {
            RunCGI(decoded);
            return;
        }
        Terminate(kEndRefused);
    } else {
        SendNotice(www_texts::notice_status::kMethodNotImplemented,
                   www_texts::notices::kMethodNotImplemented);
        Terminate(kEndNormal);
    }
}

// The cache's answer for actions 3 and 2; true when it answered (the session has ended). A cached
// copy whose file has gone is fetched again.
bool CWWWSession::AnswerFromCache() {
    if (m_Cache.m_CacheAction == CWWWSession::kCacheNotModified) {
        SendText(m_ClientSocket, texts::kUseCachedCopy);
    } else if (m_Cache.m_CacheAction == CWWWSession::kCacheSendCopy) {
        if (!SendCachedResource()) {
            LogService(kServiceLogError, "%s", texts::kCacheFileMissingAtRequest);
            m_Cache.m_CacheAction = CWWWSession::kCacheFetch;
            return false;
        }
        LogService(kServiceLogDebug, texts::kSentCached, m_Request->m_URL.c_str(),
                   static_cast<unsigned>(ThreadId()));
    } else {
        return false;
    }
    m_ServerSocket.Close();
    Terminate(kEndNormal);
    return true;
}

// A single-label host name that does not resolve, completed by the values "Format0", "Format1" ...
// of the search order: the browser is sent to the first completion that is a URL or resolves.
// False when none does.
bool CWWWSession::RedirectBySearchOrder() {
    for (unsigned number = 0;; ++number) {
        const std::string name = std::string("Format") + std::to_string(number);
        const std::string format = ConfigGetString(texts::kSearchOrderKey, name.c_str(), "");
        if (format.empty()) {
            return false;
        }
        const std::string candidate = FillPercentFields(format, {m_ServerName});
        std::string location;
        if (StartsWithIgnoringCase(candidate, "HTTP://")) {
            location = candidate;
        } else if (TheEngineContext().ResolveHost(candidate) != CWWWSession::kNoAddress) {
            location = "http://" + candidate;
        } else {
            continue;
        }
        SendText(m_ClientSocket, texts::kRedirectStart + location + texts::kRedirectEnd);
        return true;
    }
}

// The request text and the body bytes that came with the header, sent to the server.
void CWWWSession::SendRequest() {
    // The client's log-on to this proxy is no business of the server's.
    m_Request->m_RequestHeaders.RemoveAll("Proxy-Authorization");
    const std::string text = RequestText();
    if (SendsClientData(m_Request->m_Method)) {
        MarkServerReady();
    }
    m_Client.m_RequestBuffer.Reset();
    if (!m_Client.m_RequestBuffer.Append(text.data(), static_cast<std::int32_t>(text.size()))) {
        LogService(kServiceLogDebug, "%s", texts::kRequestTextMemory);
        Terminate(CWWWSession::kEndOutOfMemory);
        return;
    }
    if (!m_Client.m_RequestBuffer.Append(m_Client.m_ReadBuffer, ClientBytesToForward(m_Client.m_ReadCount))) {
        LogService(kServiceLogDebug, "%s", texts::kRequestBodyMemory);
        Terminate(CWWWSession::kEndOutOfMemory);
        return;
    }
    m_Client.m_ReadCount = 0;
    m_ServerSocket.Send(m_Client.m_RequestBuffer.Data(), m_Client.m_RequestBuffer.Length());
    if (IsServerReady() && m_Client.m_ClientDataWaiting) {
        // Client data that arrived before the server side was ready waits in the socket unread, so no
        // new read event comes for it.
        m_Client.m_ClientDataWaiting = false;
        RelayClientData();
    }
}

void CWWWSession::HTTPProcessRequest() {
    try {
        if (IsLocalServerRequest()) {
            AnswerFromLocalServer();
            return;
        }
        if (AnswerFromCache()) {
            return;
        }
        LogService(kServiceLogDebug, texts::kSendingRequest, static_cast<unsigned>(ThreadId()));
        if (!PassDialGate()) {
            return;
        }
        if (m_ServerAddress == kNoAddress && m_ServerName.find('.') == std::string::npos &&
            RedirectBySearchOrder()) {
            Terminate(kEndNormal);
            return;
        }
        ConnectServerSocket();
        SendRequest();
    } catch (const X1SocketException& failure) {
        SendSocketErrorPage(failure);
        LogService(kServiceLogError, texts::kProcessRequestSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    }
}

}  // namespace kelvane
