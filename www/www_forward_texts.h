/*
 * Supplies fixed wording as compile-time strings: log lines, mostly printf formats whose arguments
 * must match in number and type, and protocol pieces that go out on the socket. In the protocol
 * pieces each CRLF counts, since an empty line ends a header. Some pieces are joined around
 * run-time values, so their edge spaces and line ends matter too.
 */
#pragma once
// Log lines and protocol texts of the WWW session's forwarding, response relay, SSL tunnel and
// log-on page.

namespace kelvane::www_forward_texts {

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
inline constexpr const char* kDroppedAfterRequest =
    "Dropped %u bytes that followed the request - only its body is forwarded";
inline constexpr const char* kUseCachedCopy = "HTTP/1.0 304 Use cached copy\r\n\r\n";
// Follows the path and query, so its leading space ends the target: "GET /a?b=1" becomes "GET
// /a?b=1 HTTP/1.0", and the CRLF lets the headers follow directly.
inline constexpr const char* kRequestVersion = " HTTP/1.0\r\n";
inline constexpr const char* kRedirectStart = "HTTP/1.0 302 Moved Temporarily\r\nLocation: ";
inline constexpr const char* kRedirectEnd = "\r\n\r\n";
// The values under this key are tried from number 0 until one is empty, so a gap ends the search:
// with 0 and 2 set, 2 is never read.
inline constexpr const char* kSearchOrderKey = "Settings\\HTTPSearchOrder";
inline constexpr const char* kSearchOrderValue = "Format%u";

// The response.
inline constexpr const char* kResponseMemory = "Memory allocation error in HTTPReceiveResponse - terminating";
inline constexpr const char* kNoHTTPTag =
    "No HTTP/1.x tag in server response - passing data unmodified. This is probably caused by a "
    "NPH-CGI with no headers in the CGI";
inline constexpr const char* kMoreToCome200 = "More to come in server response server response 200\n";
// The code alone settles a 304, so the status is set at once; the unfinished header moves out as
// body and leaves nothing to parse it from.
inline constexpr const char* kNoEnd304 = "No End of Header in server 304 response (broken CGI?)";
inline constexpr const char* kNoEndNot200 =
    "No End of Header in server response - not 200 code, so piping unmodified to client (broken CGI?)";
inline constexpr const char* kHeaderTooLong =
    "No End of Header in the first %u bytes of server response - piping unmodified to client";
inline constexpr const char* kResponseHasBody = "Server response contains %u bytes of resource data\n";
inline constexpr const char* kProcessingResponse =
    "WWW Session processing HTTP response in thread %x - response code %u \n";
inline constexpr const char* kPragmaNoCache = "Pragma: no-cache in server response - disabling caching";
inline constexpr const char* kCookieSet = "Cookie set in server response - disabling caching";
inline constexpr const char* kCookieRequired = "Cookie required in server response - disabling caching";
inline constexpr const char* kUnintercepted = "Unintercepted Server Response code %u\n";
inline constexpr const char* kCacheFileMissingAtResponse =
    "Cache file does not exist - downloading server copy";
// Takes errno, which must be read before the entry is closed; the browser still gets the piece.
inline constexpr const char* kCacheWriteFailed =
    "Error (%u) writing to cache file - deleting file, stopping caching";
// Replaces the server's own version, so "HTTP/1.1 200 OK" reaches the browser as "HTTP/1.0 200
// OK".
inline constexpr const char* kResponseVersion = "HTTP/1.0";

// The SSL tunnel.
inline constexpr const char* kTunnelling = "WWW Session processing SSL TUNNELING request in thread %x\n";
inline constexpr const char* kTunnelToOwnAddress =
    "SSL tunnelling attempted connection back to ourselves on another interface - possible security "
    "breach attempt - denied";
inline constexpr const char* kTunnelSocketFailure = "Socket error in SSLPreProcessRequest %s - terminating";
inline constexpr const char* kConnectionEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

// The log-on page.
inline constexpr const char* kLogonTemplate = "Java/Client.htm";
// Gives no length, so closing the connection marks the page's end.
inline constexpr const char* kLogonHeader =
    "HTTP/1.0 202 OK\r\nServer: %s\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n";
// Kept as text because it fills a page marker when no remote-control service is found.
inline constexpr const char* kDefaultRemoteControlPort = "808";

}  // namespace kelvane::www_forward_texts
