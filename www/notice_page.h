#pragma once
// The notice page: the one HTML page with which a WWW session tells the browser of a refusal or a
// failure. Each notice has a status line and a title and text that the administrator may replace
// below "ErrorStrings\HTTP" (values "<name>Title" and "<name>Description"), read each time a page
// is sent, so that a change takes effect at once.

#include <string>

namespace kelvane {

// The registry key of the replaceable texts, below the product root.
inline constexpr const char* kNoticeTextsKey = "ErrorStrings\\HTTP";

struct NoticeText {
    // The name of the registry values ("<name>Title", "<name>Description"); null for fixed texts.
    const char* name;
    const char* defaultTitle;
    const char* defaultDescription;
};

namespace notices {

inline constexpr NoticeText kAccessDenied{"AccessDenied", "Access Denied",
                                          "You do not have sufficient rights for access to this resource"};
inline constexpr NoticeText kProtocolError{"ProtocolError", "Protocol Error",
                                           "Only HTTP, FTP and SSL are currently supported"};
inline constexpr NoticeText kMalformedRequest{"MalformedRequest", "Browser Error",
                                              "Your Browser sent a malformed request"};
inline constexpr NoticeText kAnonymousAccessDenied{"AnonymousAccessDenied", "Access Denied",
                                                   "Anonymous Access Denied"};
inline constexpr NoticeText kGatewayTimeout{"GatewayTimeout", "FTP Error", "FTP Session has timed out"};
inline constexpr NoticeText kFileAccessDenied{"FileAccessDenied", "Access Denied",
                                              "File not found or access denied"};
// The text of a socket failure is the failure's own.
inline constexpr NoticeText kSocketError{"SocketError", "Socket Error", ""};
// A request that would come round to the proxy itself.
inline constexpr NoticeText kRequestLoop{"RequestLoop", "Request Loop",
                                         "The request names this proxy itself"};
inline constexpr NoticeText kMethodNotImplemented{nullptr, "Method not implemented",
                                                  "This HTTP server does not support this method"};
inline constexpr NoticeText kCGINotEnabled{nullptr, "Access Denied", "CGI is not enabled on this server"};

}  // namespace notices

// The status lines the notices go out with: each names the case it describes.
namespace notice_status {

inline constexpr const char* kMalformedRequest = "400 Malformed Request";
inline constexpr const char* kAccessDenied = "403 Access Denied";
inline constexpr const char* kRequestDenied = "403 Request denied";
inline constexpr const char* kAnonymousAccessDenied = "403 Anonymous Access Denied";
inline constexpr const char* kNotFound = "404 Not Found";
inline constexpr const char* kInternalServerError = "500 Internal Server Error";
inline constexpr const char* kProtocolNotSupported = "501 Protocol not supported";
inline constexpr const char* kMethodNotImplemented = "501 Method not implemented";
inline constexpr const char* kBadGateway = "502 Bad Gateway";
inline constexpr const char* kGatewayTimeout = "504 Gateway Timeout";
inline constexpr const char* kLoopDetected = "508 Loop Detected";

}  // namespace notice_status

// The title and the text of `notice` as the registry has them now (the built-in text when a value
// is missing or empty).
std::string NoticeTitle(const NoticeText& notice);
std::string NoticeDescription(const NoticeText& notice);

// The whole page: the status line "HTTP/1.0 <status>", the header and the HTML body with `title`
// (twice) and `text`. The texts go in as they stand: the administrator's texts may hold markup.
std::string NoticePage(const std::string& status, const std::string& title, const std::string& text);

// `text` with "&", "<", ">" and '"' written as character references, for text from outside (a
// socket failure that names the requested host) placed in a page.
std::string HtmlEscape(const std::string& text);

}  // namespace kelvane
