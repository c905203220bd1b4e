#pragma once
// CWWWSession: one browser connection to the WWW proxy, served on its own thread. It reads exactly
// one request (ReceiveRequest), parses it (ParseRequest), then answers it: by forwarding it to the
// origin server or the upstream proxy and relaying the response (HTTPProcessRequest and the response
// handlers), by an SSL tunnel (SSLPreProcessRequest), as an FTP client (FTPProcessRequest), from the
// local web server or the cache, or with a notice page. After the request, client data is relayed
// (request bodies, tunnels) or ignored.
//
// End codes: 0 answered or closed by the server; 1 refused, malformed, failed or closed by the
// browser; 7 the log-on template is missing; 8 out of memory.
//
// Threads: every handler runs on the session's thread. The service's settings are copied in before
// the thread starts; later changes to the service do not reach a running session.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/two_end_tcp_session.h"
#include "www/notice_page.h"
#include "www/protocol_code.h"
#include "www/www_service.h"
#include "www/www_session_state.h"

namespace kelvane {

class X1SocketException;
struct RequestTarget;

class CWWWSession : public CTwoEndTCPSession, public WWWServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CWWWSession)

  public:
    // Room of the read buffer; every receive takes at most this much.
    static constexpr int kReadBufferSize = kWWWReadBufferSize;
    // The most receives of one socket's data in answer to one read event.
    static constexpr int kReadsPerEvent = 16;
    // The longest request header taken; a longer one is malformed.
    static constexpr std::int32_t kMaxRequestHeader = 64 * 1024;
    // After a notice page, what the browser still sends is read and dropped for at most this long and
    // this much before the connection closes.
    static constexpr DWORD kNoticeLingerMs = 2000;
    static constexpr DWORD kNoticeLingerBytes = 1024 * 1024;

    enum ParseResult : int { kParseMalformed = 0, kParseGoOn = 1, kParseAnswered = -1, kParseRefused = -2 };
    // End codes of this protocol beyond the framework's.
    static constexpr DWORD kEndLogonTemplateMissing = 7;
    static constexpr DWORD kEndOutOfMemory = 8;
    // Non-proxy actions.
    enum NonProxyAction : DWORD {
        kNonProxyRefuse = 0,
        kNonProxyForward = 1,
        kNonProxyRedirect = 2,
        kNonProxyLocal = 3
    };
    // Cache actions (www_session_state.h).
    using CacheAction = WWWCacheAction;
    using enum WWWCacheAction;

    explicit CWWWSession(SOCKET accepted = INVALID_SOCKET, const WWWServiceSettings& settings = {});
    ~CWWWSession() override;

    // --- the session's overrides (www_session.cpp) ---
    // 2 with UseJavaClient set (the log-on page may still admit the request), else 0.
    DWORD GetMaxCredentialLevel() override;
    // Reads a waiting request, then the access-denied notice.
    void SendAccessDenied() override;
    // The value of the first request header named `name` (any case); empty when none.
    void GetVariable(const std::string& name, std::string& value) override;
    // 12 scheme, 13 method, 14 path, 15 URL, 16 POST data, 17 query; 18 nothing; 31 the hand-over
    // flag; the others as the two-ended session.
    void GetColumn(int variable, CKVDataObject& value) override;
    // Attaches a socket handed over by the SOCKS proxy as the server socket.
    void Initialize() override;
    // Releases the cache entry, the header lists and a CGI child.
    void OnExit() override;
    void OnRead(WPARAM wParam, LPARAM lParam) override;
    void OnClose(WPARAM wParam, LPARAM lParam) override;

    // Where the dialogue stands. It only moves forward: the request comes in, then client data may go
    // to the server (request bodies, tunnels) and the response header may come, in either order.
    enum class Phase {
        // The request header is still coming.
        kReadingRequest,
        // The request is in and being answered; no client data goes to the server yet and no
        // response header has come.
        kAnswering,
        // Client data goes to the server; the response header has not come.
        kSendingClientData,
        // The response header has come and the rest is relayed; client data does not go to the
        // server.
        kRelayingResponse,
        // The response header has come and client data goes to the server too.
        kRelayingBothWays,
    };
    Phase GetPhase() const { return m_Phase; }
    bool IsRequestReceived() const { return m_Phase != Phase::kReadingRequest; }
    bool IsServerReady() const {
        return m_Phase == Phase::kSendingClientData || m_Phase == Phase::kRelayingBothWays;
    }
    bool IsResponseHeaderComplete() const {
        return m_Phase == Phase::kRelayingResponse || m_Phase == Phase::kRelayingBothWays;
    }
    // The steps of the dialogue, by the handlers that reach them.
    void MarkRequestReceived();
    void MarkServerReady();
    void MarkResponseHeaderComplete();

    // Called by the SOCKS proxy before it starts the session.
    void SetHandOver(DWORD action, const std::string& host, DWORD port, DWORD cacheNonProxy);
    // Marks the session as referred by the SOCKS proxy, before it starts: `server` is the SOCKS
    // session's connection to its target (INVALID_SOCKET for none), which Initialize attaches and
    // the session owns from here; `host`:`port` the SOCKS target; `servicePort` the WWW service's
    // port.
    void SetReferredBySOCKS(SOCKET server, const std::string& host, DWORD port, DWORD servicePort);

    // Header lists (names compared without regard to case).
    void AddRequestHeader(const std::string& name, const std::string& value) {
        m_Request->m_RequestHeaders.Add(name, value);
    }
    void RemoveRequestHeader(const std::string& name) { m_Request->m_RequestHeaders.Remove(name); }
    std::string GetRequestHeader(const std::string& name) const {
        return m_Request->m_RequestHeaders.Get(name);
    }
    void SetRequestHeader(const std::string& name, const std::string& value) {
        m_Request->m_RequestHeaders.Set(name, value);
    }
    void AddResponseHeader(const std::string& name, const std::string& value) {
        m_Response->m_ResponseHeaders.Add(name, value);
    }
    void RemoveResponseHeader(const std::string& name) { m_Response->m_ResponseHeaders.Remove(name); }
    std::string GetResponseHeader(const std::string& name) const {
        return m_Response->m_ResponseHeaders.Get(name);
    }
    void ClearHeaders();

    // --- intake (www_session.cpp) ---
    // True once the whole request header is in the request buffer (body bytes that came with it
    // stand in the read buffer). Ends the session itself on failures.
    bool ReceiveRequest();

    // --- parsing and non-proxy handling (www_request_parser.cpp) ---
    // One of ParseResult.
    int ParseRequest();

    // --- notice pages (www_session_notices.cpp) ---
    // Sends the notice page with `status` as its status line, then closes the browser's socket. A
    // socket failure while sending is ignored.
    void SendErrorPage(const std::string& status, const std::string& title, const std::string& text);
    // The page of `notice` with its texts as the registry has them now.
    void SendNotice(const char* status, const NoticeText& notice);
    // The socket-error notice with the failure's own text: 504 for a time-out, 502 for a failed
    // connection to the server, 500 for the others. Nothing when the browser has had part of an
    // answer already.
    void SendSocketErrorPage(const X1SocketException& failure);
    // The address the browser used to reach the gateway as "%s:%u" (the SOCKS target for a session
    // handed over), and its parts.
    std::string GatewayHost() const;
    DWORD GatewayPort() const;

    // --- forwarding and the response relay (www_http_forward.cpp, www_http_response.cpp) ---
    void HTTPProcessRequest();
    // 1 when the response header is complete, 0 to wait for more.
    int HTTPReceiveResponse();
    void ParseResponseHeader();
    void ProcessResponse();
    bool ReadServerData();
    void RelayServerData();
    // A piece of a long body moved on to the browser inside the system; answers its length (0 when
    // nothing was waiting), or -1 when it must go through the read buffer (ReadServerData).
    int MoveServerData();

    // --- SSL tunnel and log-on page (www_ssl_tunnel.cpp, www_logon_page.cpp) ---
    void SSLPreProcessRequest();
    void RelayClientData();
    // How many of `count` client bytes belong to the request (the rest is dropped with a log line).
    int ClientBytesToForward(int count);
    void SendJavaClientPage();

    // --- the cache's side of the session (www_session_cache.cpp) ---
    // The request-side cache decision: sets the cache choices (action, store in cache, the entry).
    void CheckCache();
    // Sends the cached copy of the entry CheckCache found; false when its body file is missing.
    bool SendCachedResource();
    // Opens a new cache entry and its body file for the response being relayed.
    void CreateCacheEntry();
    // Finishes an open cache entry: stored when `complete` and the body is whole, else deleted.
    void FinishCacheEntry(bool complete);
    // Whether the open entry's file holds exactly `contentLength` bytes (a "content-length" value).
    bool CacheEntryMatchesLength(const std::string& contentLength);
    // Writes relayed bytes to the open cache entry; false when the write failed.
    bool WriteCacheEntry(const char* data, int count);

    // --- the call points of the local web server and FTP for browsers, each to be a class of its
    // own that the session calls (www_session_stubs.cpp); until then each answers as its part is
    // missing ---
    // The local web server: a GET of a file, a folder or an internal resource; a HEAD; a CGI program.
    void ServeFile(const std::string& path);
    void SendFileHeader(const std::string& path);
    void RunCGI(const std::string& path);
    // An "ftp://" request: through the upstream WWW proxy, else refused as not supported.
    void FTPProcessRequest();

  protected:
    // The browser's socket closed / the server's socket closed, `closeError` 0 for an orderly end
    // and the socket error of a reset.
    void OnClientClosed();
    void OnServerClosed(int closeError);
    void OnClientData();
    void OnServerData();
    // Step 3 of the request: by protocol code.
    void DispatchRequest();
    // Relays what the server socket holds now, at most kReadsPerEvent receives.
    void RelayWaitingServerData();
    // Relays what the server socket still holds, until a read gives nothing.
    void DrainServer();
    // The server closed: the rest of the response, header complete or not, reaches the browser.
    void FinishResponseAtClose();
    // A request that would come round to this proxy itself.
    bool IsRequestLoop();
    // Marked for the local web server (non-proxy action 3, or an internal resource).
    bool IsLocalServerRequest() const;

  private:
    // --- steps of forwarding (www_http_forward.cpp) ---
    std::string UpstreamTarget();
    std::string RequestText();
    void AnswerFromLocalServer();
    bool AnswerFromCache();
    bool RedirectBySearchOrder();
    void SendRequest();
    // --- steps of the response (www_http_response.cpp) ---
    void MoveResponseBody(std::int32_t bodyStart);
    void JudgeResponseForCache();
    void FetchAgain();
    // --- the log-on page's fields (www_logon_page.cpp) ---
    std::string RequestedURL() const;
    std::string GatewayAddress() const;
    // --- steps of parsing (www_request_parser.cpp) ---
    void TakePostData();
    void TakeHandOver(std::string& hostText);
    void TakeTarget(const RequestTarget& target);
    bool TakeRequestFields();
    void ForwardToConfiguredHost();
    std::optional<int> HandleRequestForGateway();
    std::string SessionDescription() const;

    // The tests reach the state groups through this peer (tests/support/www_session_peer.h).
    friend struct WWWSessionPeer;

    // The session's state by concern (www_session_state.h).
    Phase m_Phase = Phase::kReadingRequest;
    WWWClientSide m_Client;
    // Made with the request's first bytes (and the FTP log-on with an ftp:// request): an idle
    // connection holds none of them.
    LazyPart<WWWRequestState> m_Request;
    LazyPart<WWWResponseState> m_Response;
    WWWCacheChoices m_Cache;
    LazyPart<WWWFTPLogOn> m_FTPLogOn;
    WWWHandOver m_HandOver;
};

// The anonymous FTP password a session starts with; the registry value "Settings\FTPAnonymousPassword"
// replaces it.
std::string DefaultFTPPassword();

}  // namespace kelvane
