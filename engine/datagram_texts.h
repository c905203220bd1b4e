#pragma once
// The exact texts of the datagram services' log lines.

namespace kelvane::datagram_texts {

inline constexpr const char* kRunIgnoring = "Caught unknown exception in CUDPService::Run() - ignoring";
inline constexpr const char* kRunTerminating = "Caught unknown exception in CUDPService::Run() - terminating";
inline constexpr const char* kOnReadSocketFailure =
    "Caught socket exception in CTwoEndUDPService::OnRead() %s - ignoring";
inline constexpr const char* kOnReadUnknownFailure =
    "Caught unknown exception in CTwoEndUDPService::OnRead() - ignoring";
// The Peers key of a sender: its address and port.
inline constexpr const char* kPeerKey = "%s:%u";

}  // namespace kelvane::datagram_texts
