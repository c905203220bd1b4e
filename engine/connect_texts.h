#pragma once
// The words of the outward connection: the registry texts that replace the built-in failure texts,
// and the request line of the HTTP tunnel.

namespace kelvane::connect_texts {

inline constexpr const char* kSOCKSKey = "ErrorStrings\\SOCKS";
inline constexpr const char* kNoResponseValue = "NoResponse";
inline constexpr const char* kNoResponseDefault =
    "SOCKS4 connect to %s:%u failed - no response from SOCKS server";
inline constexpr const char* kAccessDeniedValue = "AccessDenied";
inline constexpr const char* kAccessDeniedDefault = "SOCKS4 connect to %s:%u failed - denied by SOCKS server";

inline constexpr const char* kSSLKey = "ErrorStrings\\SSL";
inline constexpr const char* kBadResponseValue = "BadResponse";
inline constexpr const char* kBadResponseDefault =
    "SSLTunnelling connect to %s:%u failed - bad response from HTTP server";

inline constexpr const char* kConnectRequest = "CONNECT %s:%u HTTP/1.0\r\n\r\n";
inline constexpr const char* kStatusOK10 = "HTTP/1.0 200";
inline constexpr const char* kStatusOK11 = "HTTP/1.1 200";

}  // namespace kelvane::connect_texts
