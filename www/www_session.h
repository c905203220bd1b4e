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
#include <string>

#include "engine/two_end_tcp_session.h"
#include "www/byte_buffer.h"
#include "www/header_end_parser.h"
#include "www/http_header_list.h"
#include "www/notice_page.h"
#include "www/protocol_code.h"
#include "www/www_service.h"

namespace kelvane {

class X1SocketException;

class CWWWSession : public CTwoEndTCPSession, public WWWServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CWWWSession)

  public:
    // Room of the read buffer; every receive takes at most this much.
    static constexpr int kReadBufferSize = 8096;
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
    // Cache actions.
    enum CacheAction : DWORD {
        kCacheFetch = 0,
        kCacheSendCopy = 2,
        kCacheNotModified = 3,
        kCacheRevalidateThenSend = 4,
        kCacheRevalidateThenNotModified = 5
    };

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

    // Header lists (names compared without regard to case).
    void AddRequestHeader(const std::string& name, const std::string& value) {
        m_RequestHeaders.Add(name, value);
    }
    void RemoveRequestHeader(const std::string& name) { m_RequestHeaders.Remove(name); }
    std::string GetRequestHeader(const std::string& name) const { return m_RequestHeaders.Get(name); }
    void SetRequestHeader(const std::string& name, const std::string& value) {
        m_RequestHeaders.Set(name, value);
    }
    void AddResponseHeader(const std::string& name, const std::string& value) {
        m_ResponseHeaders.Add(name, value);
    }
    void RemoveResponseHeader(const std::string& name) { m_ResponseHeaders.Remove(name); }
    std::string GetResponseHeader(const std::string& name) const { return m_ResponseHeaders.Get(name); }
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

    // --- SSL tunnel and log-on page (www_ssl_tunnel.cpp, www_logon_page.cpp) ---
    void SSLPreProcessRequest();
    void RelayClientData();
    // How many of `count` client bytes belong to the request (the rest is dropped with a log line).
    int ClientBytesToForward(int count);
    void SendJavaClientPage();

    // --- the call points of the cache, the local web server and FTP for browsers, each to be a class
    // of its own that the session calls (www_session_stubs.cpp); until then each answers as its part
    // is missing ---
    // The request-side cache decision: sets m_CacheAction and m_StoreInCache.
    void CheckCache();
    // Sends the cached copy; false when the cache file is missing.
    bool SendCachedCopy();
    // Finishes an open cache entry, as complete or as failed (its file deleted).
    void FinishCacheEntry(bool complete);
    // Whether the open entry's file holds exactly `contentLength` bytes (a "content-length" value).
    bool CacheEntryMatchesLength(const std::string& contentLength);
    // Writes relayed bytes to the open cache entry; false when the write failed.
    bool WriteCacheEntry(const char* data, int count);
    // The local web server: a GET of a file, a folder or an internal resource; a HEAD; a CGI program.
    void ServeFile(const std::string& path);
    void SendFileHeader(const std::string& path);
    void RunCGI(const std::string& path);
    // An "ftp://" request: through the upstream WWW proxy, else refused as not supported.
    void FTPProcessRequest();

  protected:
    // The browser's socket closed / the server's socket closed.
    void OnClientClosed();
    void OnServerClosed();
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
    Phase m_Phase = Phase::kReadingRequest;

  public:
    // The read buffer (and a terminating zero byte) with the count of its last receive. Only the
    // first m_ReadCount bytes and the zero behind them are ever read; left unset until then, its pages
    // are not touched for a connection that stays idle.
    char m_ReadBuffer[kReadBufferSize + 1];
    std::int32_t m_ReadCount = 0;

    // The header passed kMaxRequestHeader: ParseRequest answers it as malformed.
    bool m_RequestMalformed = false;
    bool m_ResponseHeaderToParse = true;
    // Client data came before the server side took it; it waits unread in the socket.
    bool m_ClientDataWaiting = false;

    CByteBuffer m_RequestBuffer;
    // Where the request header in m_RequestBuffer ends, looked for as its pieces come.
    CHeaderEndParser m_HeaderEnd;
    CByteBuffer m_ResponseHeaderBuffer;

    // The request.
    std::string m_Method;
    std::string m_Scheme;
    std::string m_Path;
    std::string m_HTTPVersion;
    std::string m_URL;
    std::string m_PostData;
    // The request's bytes after its header still to be forwarded (kUnlimitedBody: all of them).
    std::int64_t m_ClientBodyLeft = 0;
    std::string m_Query;
    // The port as the browser wrote it ("" when none).
    std::string m_PortText;
    DWORD m_Protocol = kProtocolNone;
    // The target is the two-ended session's m_ServerName, m_ServerAddress and m_ServerPort.

    // The response.
    std::string m_ResponseVersion;
    DWORD m_StatusCode = 0;
    std::string m_Reason;

    CHTTPHeaderList m_RequestHeaders;
    CHTTPHeaderList m_ResponseHeaders;

    // The cache.
    DWORD m_CacheAction = kCacheFetch;
    bool m_StoreInCache = false;
    bool m_CacheEntryOpen = false;

    // FTP for browsers.
    std::string m_FTPUser = "anonymous";
    // Empty until the URL gives one: the FTP dialogue then logs in with DefaultFTPPassword(). Read
    // only then, so that accepting a connection never waits for the registry.
    std::string m_FTPPassword;
    bool m_FTPCredentialsFromURL = false;

    // The hand-over from the SOCKS proxy.
    bool m_HandedOver = false;
    SOCKET m_HandedOverSocket = INVALID_SOCKET;
    std::string m_SOCKSTargetHost;
    DWORD m_SOCKSTargetPort = 0;
    DWORD m_WWWServicePort = 80;
    // The local port on which the browser reached the gateway.
    DWORD m_GatewayPort = 0;
};

// The anonymous FTP password a session starts with; the registry value "Settings\FTPAnonymousPassword"
// replaces it.
std::string DefaultFTPPassword();

}  // namespace kelvane
