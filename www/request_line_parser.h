#pragma once
// The pure part of reading a browser's request: the byte-by-byte walk over the request header that
// yields the request line's parts and the header list, and the splitting of the host text into the
// target, the request's URL and its description. Nothing here touches a session or a socket, so
// every case can be checked as a table.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"
#include "www/http_header_list.h"

namespace kelvane {

// The parts of a request as the walk leaves them.
struct ParsedRequest {
    std::string method;
    std::string scheme;
    // Host, an optional ":" and port, and an optional "user[:password]@" in front.
    std::string hostText;
    std::string path;
    std::string query;
    std::string version;
    // The method was "CONNECT" (exact case): the scheme is "SSL".
    bool isConnect = false;
    // The request line names no scheme ("/" right after the method): the request is for the
    // gateway itself.
    bool noScheme = false;
    CHTTPHeaderList headers;
};

// Walks `length` bytes of a complete request header into `request` (which starts empty). False
// when a carriage return, line feed, tab or zero byte stands in the method, scheme, host text,
// path, query or version, or any control byte in the method: such a request is malformed, since
// those texts reach the forwarded request line, redirections, FTP commands and the logs. False too
// for a zero byte or a carriage return that ends no line anywhere in the header, a blank or a
// control byte in a header's name, and a scheme's ":" that "//" does not follow. Throws
// std::bad_alloc only.
bool ParseRequestHeader(const std::uint8_t* data, std::size_t length, ParsedRequest& request);

// The target named by a host text.
struct RequestTarget {
    std::string host;
    // The port as written after the colon ("" when none was written).
    std::string portText;
    // The port as a number: the written one, else the protocol's default.
    DWORD port = 0;
    // Set for FTP when the host text carried "user:password@".
    bool credentials = false;
    std::string user;
    std::string password;
};

// Splits `hostText` for the protocol `protocol` (a ProtocolCode). The host is what follows the last
// "@"; for FTP the part in front of it, split at its first ":", gives the user name and password
// (a part without ":" gives none), for the other protocols it is dropped. The port defaults to 80
// for HTTP, HTTPS and SSL and to 21 for FTP (0 for the others). False when a port is written that
// is not a number from 1 to 65535.
bool SplitHostText(const std::string& hostText, DWORD protocol, RequestTarget& target);

// Whether `host` can be a host name or a dotted address: 1 to 255 bytes of letters, digits, "-",
// "." and "_".
bool IsValidHostName(const std::string& host);

// How many bytes after the header belong to the request: kUnlimitedBody for CONNECT (the tunnel's
// bytes) and for a POST or PUT with "Transfer-Encoding", the "Content-Length" for any other POST or
// PUT (0 without one), and 0 for every other method. False when a "Content-Length" is no number or
// two of them differ.
inline constexpr std::int64_t kUnlimitedBody = -1;
bool RequestBodyLength(const std::string& method, const CHTTPHeaderList& headers, std::int64_t& length);

// The URL of a request: the host, then ":" and the port as written when the port is not 80 (only
// the colon when none was written), then the path ("/" when empty).
std::string RequestURL(const RequestTarget& target, const std::string& path);

// The description of a proxy request: the scheme, "://", the host, ":" and the port text when there
// is one, and the path.
std::string RequestDescription(const std::string& scheme, const RequestTarget& target,
                               const std::string& path);

// Whether `path` addresses the gateway's internal resources: it begins "/kelvane-internal".
bool IsInternalResourcePath(const std::string& path);

}  // namespace kelvane
