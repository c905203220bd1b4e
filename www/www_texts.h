/*
 * Supplies the wording that the session code logs, sends and looks up: printf-style formats,
 * ready-made protocol headers, registry names and notice records. Log texts go to LogService,
 * either as the format itself or, when they hold no placeholder, as the argument of "%s". For a
 * notice, a handler passes SendNotice a status from notice_status and a NoticeText from notices,
 * and SendErrorPage builds and sends the page. Placeholders and call arguments must be changed
 * together, in number, order and type. Some names recur in several namespaces, so the qualifier
 * decides which text is meant.
 */
#pragma once
// The WWW proxy's exact texts: log lines, protocol texts and registry names of its intake, event
// handlers, forwarding, response relay, SSL tunnel and log-on page.

namespace kelvane::www_texts {

// Intake and events.
inline constexpr const char* kDefaultFTPPassword = "Zodrimp@";

inline constexpr const char* kReceiveRequestMemory =
    "Memory allocation error in ReceiveRequest - terminating";
inline constexpr const char* kMoreToCome = "More to come in client request\n";
inline constexpr const char* kRequestHasBody = "Client request contains %u bytes of resource data\n";
inline constexpr const char* kReceiveRequestSocketError = "Socket error in ReceiveRequest in thread %x\n";
// The log text only. The browser gets the notice and the status line of the same name from the
// nested namespaces.
inline constexpr const char* kMalformedRequest = "Malformed Request";
// Filled with the c_str() of the request's scheme; a std::string object cannot pass through a
// printf-style argument list.
inline constexpr const char* kProtocolNotSupported = "Protocol not supported - requested %s";
// Logged by OnClientData when data arrives after the request, the server side is ready and the
// protocol is none of the handled ones.
inline constexpr const char* kAlreadyReceived = "WWW Session has already received a request in thread %x\n";
// Logged once both sockets are closed; the session then ends as kEndRefused, whereas a close by
// the server ends it as kEndNormal.
inline constexpr const char* kClientClosed = "Client closed connection in thread %x";
inline constexpr const char* kServerClosed = "Server closed connection in thread %x";
// The placeholder takes the exception's own text. The error page is attempted before this is
// logged, and Terminate comes last.
inline constexpr const char* kOnReadSocketFailure =
    "Caught socket exception in CWWWSession::OnRead() %s - terminating";
// Belongs to the catch-all handler, which has no failure text to show and sends the browser no
// page.
inline constexpr const char* kOnReadUnknownFailure =
    "Caught unknown exception in CWWWSession::OnRead() - terminating";
inline constexpr const char* kOnCloseSocketFailure =
    "Caught socket exception in CWWWSession::OnClose() %s - terminating";
inline constexpr const char* kOnCloseUnknownFailure =
    "Caught unknown exception in CWWWSession::OnClose() - terminating";
// The placeholder is the client's address, not the requested host. DispatchRequest logs this
// before it answers with the 508 notice.
inline constexpr const char* kRequestLoop = "Request for the proxy itself from %s refused - it would loop";

// Parsing and the non-proxy answers.
inline constexpr const char* kSentResource = "Sent Kelvane Resource %s in thread %x\n";
// A whole answer in one format: the empty line at its end closes the header. With "/a/" it gives a
// Location line of "/a/" and no body.
inline constexpr const char* kRedirectAnswer = "HTTP/1.0 302 Found\r\nLocation: %s\r\n\r\n";
inline constexpr const char* kLocalServerDescription = "http: %s %s";
inline constexpr const char* kConnectDescription = "SSL: ";
// Host first, then the port as an unsigned number: "proxy" and 8080 give "proxy:8080".
inline constexpr const char* kNonProxyHostText = "%s:%u";

// Forwarding.
inline constexpr const char* kSendingRequest = "WWW Session sending server request in thread %x\n";
inline constexpr const char* kSentCached = "Sent Cached Resource %s in thread %x\n";
inline constexpr const char* kCacheFileMissingAtRequest =
    "Cache file did not exist - downloading from server again";
inline constexpr const char* kRequestTextMemory =
    "Memory allocation error in ProcessRequest(1) - terminating";
inline constexpr const char* kRequestBodyMemory =
    "Memory allocation error in ProcessRequest(2) - terminating";
inline constexpr const char* kProcessRequestSocketFailure =
    "Caught socket exception in CWWWSession::HTTPProcessRequest() %s - terminating";
// Counts the bytes cut off by ClientBytesToForward. With 300 body bytes left and 500 received, 300
// are forwarded and 200 reported here; a further 100 are then dropped whole, since nothing is
// left. An unlimited body never gets this far.
inline constexpr const char* kDroppedAfterRequest =
    "Dropped %u bytes that followed the request - only its body is forwarded";
// Complete as it stands: a 304 answer carries no body, so the empty line ends it.
inline constexpr const char* kUseCachedCopy = "HTTP/1.0 304 Use cached copy\r\n\r\n";
// The leading space separates it from the request target and the line end closes the request line:
// "GET /a" becomes "GET /a HTTP/1.0".
inline constexpr const char* kRequestVersion = " HTTP/1.0\r\n";
// Stops right after "Location: ", so the target must follow directly and kRedirectEnd must come
// after it.
inline constexpr const char* kRedirectStart = "HTTP/1.0 302 Moved Temporarily\r\nLocation: ";
inline constexpr const char* kRedirectEnd = "\r\n\r\n";
inline constexpr const char* kSearchOrderKey = "Settings\\HTTPSearchOrder";
// Forms numbered value names: 3 gives "Format3".
inline constexpr const char* kSearchOrderValue = "Format%u";

// The response.
inline constexpr const char* kResponseMemory = "Memory allocation error in HTTPReceiveResponse - terminating";
inline constexpr const char* kNoHTTPTag =
    "No HTTP/1.x tag in server response - passing data unmodified. This is probably caused by a "
    "NPH-CGI with no headers in the CGI";
inline constexpr const char* kMoreToCome200 = "More to come in server response server response 200\n";
inline constexpr const char* kNoEnd304 = "No End of Header in server 304 response (broken CGI?)";
inline constexpr const char* kNoEndNot200 =
    "No End of Header in server response - not 200 code, so piping unmodified to client (broken CGI?)";
inline constexpr const char* kHeaderTooLong =
    "No End of Header in the first %u bytes of server response - piping unmodified to client";
inline constexpr const char* kResponseHasBody = "Server response contains %u bytes of resource data\n";
// The thread comes first, in hexadecimal, and the response code second, in decimal. Swapped
// arguments would still print, but as wrong numbers.
inline constexpr const char* kProcessingResponse =
    "WWW Session processing HTTP response in thread %x - response code %u \n";
inline constexpr const char* kPragmaNoCache = "Pragma: no-cache in server response - disabling caching";
inline constexpr const char* kCookieSet = "Cookie set in server response - disabling caching";
inline constexpr const char* kCookieRequired = "Cookie required in server response - disabling caching";
inline constexpr const char* kUnintercepted = "Unintercepted Server Response code %u\n";
inline constexpr const char* kCacheFileMissingAtResponse =
    "Cache file does not exist - downloading server copy";
inline constexpr const char* kCacheWriteFailed =
    "Error (%u) writing to cache file - deleting file, stopping caching";
// Has neither a space nor a line end, unlike kRequestVersion; the two are not interchangeable.
inline constexpr const char* kResponseVersion = "HTTP/1.0";

// The SSL tunnel.
inline constexpr const char* kTunnelling = "WWW Session processing SSL TUNNELING request in thread %x\n";
inline constexpr const char* kTunnelToOwnAddress =
    "SSL tunnelling attempted connection back to ourselves on another interface - possible security "
    "breach attempt - denied";
inline constexpr const char* kTunnelSocketFailure = "Socket error in SSLPreProcessRequest %s - terminating";
// Sent only after the server socket is connected, and sized with strlen. The empty line ends the
// header, and whatever follows belongs to the tunnel, so one extra character here would corrupt
// the browser's first tunnelled bytes.
inline constexpr const char* kConnectionEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

// The log-on page.
inline constexpr const char* kLogonTemplate = "Java/Client.htm";
// The placeholder is the Server header's value. No Content-Length is given, so the browser learns
// the page's end from the close of the connection.
inline constexpr const char* kLogonHeader =
    "HTTP/1.0 202 OK\r\nServer: %s\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n";
inline constexpr const char* kDefaultRemoteControlPort = "808";

// Notice pages: each notice has a status line and a title and text that the administrator may
// replace below "ErrorStrings\HTTP" (values "<name>Title" and "<name>Description"), the key below
// the product root.
inline constexpr const char* kNoticeTextsKey = "ErrorStrings\\HTTP";

// Plain pointers that own nothing: whatever they point to must outlive every use, as string
// literals do. The status is not part of the record, so one notice can go out with different
// status lines.
struct NoticeText {
    // The name of the registry values ("<name>Title", "<name>Description"); null for fixed texts.
    const char* name;
    const char* defaultTitle;
    const char* defaultDescription;
};

namespace notices {

inline constexpr NoticeText kAccessDenied{"AccessDenied", "Access Denied",
                                          "You do not have sufficient rights for access to this resource"};
// Answers an unknown protocol, and also an FTP request when the session does not connect through
// an upstream proxy.
inline constexpr NoticeText kProtocolError{"ProtocolError", "Protocol Error",
                                           "Only HTTP, FTP and SSL are currently supported"};
// Also covers a request header that grew past its size limit, which ParseRequest reports as
// malformed.
inline constexpr NoticeText kMalformedRequest{"MalformedRequest", "Browser Error",
                                              "Your Browser sent a malformed request"};
inline constexpr NoticeText kAnonymousAccessDenied{"AnonymousAccessDenied", "Access Denied",
                                                   "Anonymous Access Denied"};
// Not used for a timed-out socket: SendSocketErrorPage combines the 504 status with kSocketError
// instead.
inline constexpr NoticeText kGatewayTimeout{"GatewayTimeout", "FTP Error", "FTP Session has timed out"};
// One wording for a missing and a forbidden file; ServeFile sends it with the 404 status.
inline constexpr NoticeText kFileAccessDenied{"FileAccessDenied", "Access Denied",
                                              "File not found or access denied"};
// The text of a socket failure is the failure's own.
inline constexpr NoticeText kSocketError{"SocketError", "Socket Error", ""};
// A request that would come round to the proxy itself.
inline constexpr NoticeText kRequestLoop{"RequestLoop", "Request Loop",
                                         "The request names this proxy itself"};
inline constexpr NoticeText kMethodNotImplemented{nullptr, "Method not implemented",
                                                  "This HTTP server does not support this method"};
// Shares its title with kAccessDenied, but the null name keeps a replaced "AccessDenied" text from
// changing it.
inline constexpr NoticeText kCGINotEnabled{nullptr, "Access Denied", "CGI is not enabled on this server"};

}  // namespace notices

// The status lines the notices go out with: each names the case it describes.
namespace notice_status {

// Code and reason only, without the HTTP version or a line end, since it is handed to NoticePage
// as the status.
inline constexpr const char* kMalformedRequest = "400 Malformed Request";
inline constexpr const char* kAccessDenied = "403 Access Denied";
inline constexpr const char* kRequestDenied = "403 Request denied";
inline constexpr const char* kAnonymousAccessDenied = "403 Anonymous Access Denied";
inline constexpr const char* kNotFound = "404 Not Found";
// The starting choice in SendSocketErrorPage, kept for any socket error that its switch does not
// list.
inline constexpr const char* kInternalServerError = "500 Internal Server Error";
inline constexpr const char* kProtocolNotSupported = "501 Protocol not supported";
inline constexpr const char* kMethodNotImplemented = "501 Method not implemented";
// Chosen for refused, reset, aborted and unreachable connections, and for code 0, which marks an
// upstream server's refusal or bad answer.
inline constexpr const char* kBadGateway = "502 Bad Gateway";
inline constexpr const char* kGatewayTimeout = "504 Gateway Timeout";
inline constexpr const char* kLoopDetected = "508 Loop Detected";

}  // namespace notice_status

// The web cache: registry names, file names and the texts it compares against.
namespace cache {
inline constexpr const char* kCacheKey = "Cache";
inline constexpr const char* kCacheFilterKey = "CacheFilter";
inline constexpr const char* kPurgeFilterKey = "PurgeFilter";
inline constexpr const char* kCacheDirectory = "CacheDirectory";
inline constexpr const char* kCacheOptions = "CacheOptions";
inline constexpr const char* kSpecifyWhatToCache = "SpecifyWhatToCache";
inline constexpr const char* kLimitCacheSize = "LimitCacheSize";
inline constexpr const char* kMaxSize = "MaxSize";
inline constexpr const char* kAutoPurge = "AutoPurge";
inline constexpr const char* kDaysBeforeCheckVolatile = "DaysBeforeCheckVolatile";
inline constexpr const char* kDaysBeforeCheckNonVolatile = "DaysBeforeCheckNonVolatile";
inline constexpr const char* kIndexFileName = "cache.idx";
// The dot is included, so it is appended directly to a base name: "a" becomes "a.kvc".
inline constexpr const char* kBodyFileExtension = ".kvc";
inline constexpr const char* kTemporaryExtension = ".tmp";
inline constexpr const char* kHttpScheme = "http://";
inline constexpr const char* kHttpProtocol = "HTTP";
inline constexpr const char* kGetMethod = "GET";
inline constexpr const char* kServerName = "Kelvane Engine";
// Takes four strings, in the order date, server, content type and last-modified, then the length
// as an int; a 64-bit length needs a conversion first. The length must equal the body bytes sent,
// or the browser waits for more or cuts the body short.
inline constexpr const char* kCachedResponseHeader =
    "HTTP/1.0 200 Document Follows\r\nDate: %s\r\nServer: %s\r\nContent-Type: %s\r\nLast-Modified: "
    "%s\r\nContent-Length: %d\r\n\r\n";
inline constexpr const char* kSendingCachedResource =
    "WWW Session sending cached resource to client in thread %x\n";
inline constexpr const char* kSendCachedFailed = "Caught exception in SendCachedResource()\n";
inline constexpr const char* kEntryCreationFailed = "Cache entry creation failed";
}  // namespace cache

// MIME types of file names and request paths.
inline constexpr const char* kMimeTypesKey = "MimeTypes";
// A name to look up, while the next constant is a type to fall back on. Renaming it would leave a
// value already stored under the old name unread.
inline constexpr const char* kNoExtensionValue = "NoExtension";
inline constexpr const char* kNoExtensionDefault = "text/plain";
inline constexpr const char* kDefaultMimeTypeValue = "DefaultMimeType";
inline constexpr const char* kDefaultMimeTypeDefault = "application/unknown";
inline constexpr const char* kHtmlType = "text/html";

}  // namespace kelvane::www_texts
