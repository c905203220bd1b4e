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

// The absolute URL an upstream WWW proxy is sent (an FTP request's protocol becomes HTTP, since the
// upstream proxy answers in HTTP).
std::string UpstreamTarget(CWWWSession& session) {
    std::string hostPart;
    if (session.m_Protocol == kProtocolFTP) {
        session.m_Protocol = kProtocolHTTP;
        hostPart = session.m_ServerName;
        if (session.m_FTPCredentialsFromURL) {
            hostPart = session.m_FTPUser + ":" + session.m_FTPPassword + "@" + hostPart;
        }
        hostPart = WithPort(hostPart, session.m_ServerPort, kDefaultFTPPort);
    } else {
        hostPart = WithPort(session.m_ServerName, session.m_ServerPort, kDefaultHTTPPort);
    }
    return session.m_Method + " " + session.m_Scheme + "://" + hostPart + session.m_Path;
}

// The request as it goes to the server, by the connect method that the connection left.
std::string RequestText(CWWWSession& session) {
    std::string text;
    if (session.m_ConnectMethod != CTCPService::kConnectUpstreamProxy) {
        // Directly, or through a SOCKS 4 server or a CONNECT tunnel that already leads to the target.
        text = session.m_Method + " " + (session.m_Path.empty() ? std::string("/") : session.m_Path);
    } else if (session.m_Protocol == kProtocolSSL) {
        text = "CONNECT " + session.m_ServerName + ":" + std::to_string(session.m_ServerPort);
    } else {
        text = UpstreamTarget(session);
    }
    if (!session.m_Query.empty()) {
        text += "?" + session.m_Query;
    }
    text += texts::kRequestVersion;
    text += session.m_RequestHeaders.Text();
    text += "\r\n";
    return text;
}

// Methods whose request carries client data after the header (or opens a tunnel).
bool SendsClientData(const std::string& method) {
    return EqualsIgnoringCase(method, "CONNECT") || EqualsIgnoringCase(method, "POST") ||
           EqualsIgnoringCase(method, "PUT");
}

void SendText(X1Socket& socket, const std::string& text) {
    socket.Send(text.data(), static_cast<int>(text.size()));
}

// The local web server answers; the session ends here, except while a CGI program runs.
void AnswerFromLocalServer(CWWWSession& session) {
    std::string decoded;
    UrlDecode(session.m_Path, decoded);
    if (HasForbiddenPart(session.m_Path) || HasForbiddenPart(decoded)) {
        session.SendNotice(www_texts::notice_status::kRequestDenied, www_texts::notices::kAccessDenied);
        session.Terminate(kEndRefused);
        return;
    }
    const bool cgi = IsCGIPath(decoded, session.m_CGILabel);
    if (EqualsIgnoringCase(session.m_Method, "GET")) {
        if (cgi) {
            session.RunCGI(decoded);
            return;
        }
        session.ServeFile(decoded);
        session.Terminate(kEndNormal);
    } else if (EqualsIgnoringCase(session.m_Method, "HEAD")) {
        session.SendFileHeader(decoded);
        session.Terminate(kEndNormal);
    } else if (EqualsIgnoringCase(session.m_Method, "POST")) {
        if (cgi) {
            session.RunCGI(decoded);
            return;
        }
        session.Terminate(kEndRefused);
    } else {
        session.SendNotice(www_texts::notice_status::kMethodNotImplemented,
                           www_texts::notices::kMethodNotImplemented);
        session.Terminate(kEndNormal);
    }
}

// The cache's answer for actions 3 and 2; true when it answered (the session has ended). A cached
// copy whose file has gone is fetched again.
bool AnswerFromCache(CWWWSession& session) {
    if (session.m_CacheAction == CWWWSession::kCacheNotModified) {
        SendText(session.m_ClientSocket, texts::kUseCachedCopy);
    } else if (session.m_CacheAction == CWWWSession::kCacheSendCopy) {
        if (!session.SendCachedCopy()) {
            session.LogService(kServiceLogError, "%s", texts::kCacheFileMissingAtRequest);
            session.m_CacheAction = CWWWSession::kCacheFetch;
            return false;
        }
        session.LogService(kServiceLogDebug, texts::kSentCached, session.m_URL.c_str(),
                           static_cast<unsigned>(session.ThreadId()));
    } else {
        return false;
    }
    session.m_ServerSocket.Close();
    session.Terminate(kEndNormal);
    return true;
}

// A single-label host name that does not resolve, completed by the values "Format0", "Format1" ...
// of the search order: the browser is sent to the first completion that is a URL or resolves.
// False when none does.
bool RedirectBySearchOrder(CWWWSession& session) {
    for (unsigned number = 0;; ++number) {
        const std::string name = std::string("Format") + std::to_string(number);
        const std::string format = ConfigGetString(texts::kSearchOrderKey, name.c_str(), "");
        if (format.empty()) {
            return false;
        }
        const std::string candidate = FillPercentFields(format, {session.m_ServerName});
        std::string location;
        if (StartsWithIgnoringCase(candidate, "HTTP://")) {
            location = candidate;
        } else if (TheEngineContext().ResolveHost(candidate) != CWWWSession::kNoAddress) {
            location = "http://" + candidate;
        } else {
            continue;
        }
        SendText(session.m_ClientSocket, texts::kRedirectStart + location + texts::kRedirectEnd);
        return true;
    }
}

// The request text and the body bytes that came with the header, sent to the server.
void SendRequest(CWWWSession& session) {
    // The client's log-on to this proxy is no business of the server's.
    session.m_RequestHeaders.RemoveAll("Proxy-Authorization");
    const std::string text = RequestText(session);
    if (SendsClientData(session.m_Method)) {
        session.MarkServerReady();
    }
    session.m_RequestBuffer.Reset();
    if (!session.m_RequestBuffer.Append(text.data(), static_cast<std::int32_t>(text.size()))) {
        session.LogService(kServiceLogDebug, "%s", texts::kRequestTextMemory);
        session.Terminate(CWWWSession::kEndOutOfMemory);
        return;
    }
    if (!session.m_RequestBuffer.Append(session.m_ReadBuffer,
                                        session.ClientBytesToForward(session.m_ReadCount))) {
        session.LogService(kServiceLogDebug, "%s", texts::kRequestBodyMemory);
        session.Terminate(CWWWSession::kEndOutOfMemory);
        return;
    }
    session.m_ReadCount = 0;
    session.m_ServerSocket.Send(session.m_RequestBuffer.Data(), session.m_RequestBuffer.Length());
    if (session.IsServerReady() && session.m_ClientDataWaiting) {
        // Client data that arrived before the server side was ready waits in the socket unread, so no
        // new read event comes for it.
        session.m_ClientDataWaiting = false;
        session.RelayClientData();
    }
}

}  // namespace

void CWWWSession::HTTPProcessRequest() {
    try {
        if (IsLocalServerRequest()) {
            AnswerFromLocalServer(*this);
            return;
        }
        if (AnswerFromCache(*this)) {
            return;
        }
        LogService(kServiceLogDebug, texts::kSendingRequest, static_cast<unsigned>(ThreadId()));
        if (!PassDialGate()) {
            return;
        }
        if (m_ServerAddress == kNoAddress && m_ServerName.find('.') == std::string::npos &&
            RedirectBySearchOrder(*this)) {
            Terminate(kEndNormal);
            return;
        }
        ConnectServerSocket();
        SendRequest(*this);
    } catch (const X1SocketException& failure) {
        SendSocketErrorPage(failure);
        LogService(kServiceLogError, texts::kProcessRequestSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    }
}

}  // namespace kelvane
