#pragma once
// Log lines and fixed texts of the WWW session's intake and event handlers.

namespace kelvane::www_texts {

inline constexpr const char* kDefaultFTPPassword = "Zodrimp@";

inline constexpr const char* kReceiveRequestMemory =
    "Memory allocation error in ReceiveRequest - terminating";
inline constexpr const char* kMoreToCome = "More to come in client request\n";
inline constexpr const char* kRequestHasBody = "Client request contains %u bytes of resource data\n";
inline constexpr const char* kReceiveRequestSocketError = "Socket error in ReceiveRequest in thread %x\n";
inline constexpr const char* kMalformedRequest = "Malformed Request";
inline constexpr const char* kProtocolNotSupported = "Protocol not supported - requested %s";
inline constexpr const char* kAlreadyReceived = "WWW Session has already received a request in thread %x\n";
inline constexpr const char* kClientClosed = "Client closed connection in thread %x";
inline constexpr const char* kServerClosed = "Server closed connection in thread %x";
inline constexpr const char* kOnReadSocketFailure =
    "Caught socket exception in CWWWSession::OnRead() %s - terminating";
inline constexpr const char* kOnReadUnknownFailure =
    "Caught unknown exception in CWWWSession::OnRead() - terminating";
inline constexpr const char* kOnCloseSocketFailure =
    "Caught socket exception in CWWWSession::OnClose() %s - terminating";
inline constexpr const char* kOnCloseUnknownFailure =
    "Caught unknown exception in CWWWSession::OnClose() - terminating";
inline constexpr const char* kRequestLoop = "Request for the proxy itself from %s refused - it would loop";

}  // namespace kelvane::www_texts
