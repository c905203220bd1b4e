#pragma once
// The exact texts of the protocol proxies: descriptions, log lines and registry value names.

namespace kelvane::proxies_texts {

// ---- SOCKS service ----
inline constexpr const char* kSOCKSServiceName = "SOCKS Proxy server";
inline constexpr const char* kUseRFC1929 = "UseRFC1929";
inline constexpr const char* kDoReverseLookups = "DoReverseLookups";
inline constexpr const char* kReferHTTPRequests = "ReferHTTPRequests";
inline constexpr const char* kCacheReferredHTTPRequests = "CacheReferredHTTPRequests";
inline constexpr const char* kUseSpecifiedPolicy = "UseSpecifiedPolicy";
inline constexpr const char* kHTTPPolicy = "HTTPPolicy";

// ---- SOCKS session ----
inline constexpr const char* kSOCKSDescription = "SOCKS:";
inline constexpr const char* kUnknownDestination = "0.0.0.0";
inline constexpr const char* kSOCKS4Prefix = "SOCKS4";
inline constexpr const char* kSOCKS5Prefix = "SOCKS5";
// The prefix, the destination name and the port.
inline constexpr const char* kConnectDescription = "%s Connect %s:%u";
// BIND: the prefix, the destination and the port.
inline constexpr const char* kBindDescription = "%s Bind %s:%u";
inline constexpr const char* kBindConnectedDescription = "%s Bind %s:%u - connected";
inline constexpr const char* kNoBindInterface = "Could not obtain interface address for BIND to %s:%u";
inline constexpr const char* kOnAcceptSocketFailure =
    "Caught socket exception in CSOCKSSession::OnAccept() %s - ignoring";
inline constexpr const char* kOnAcceptUnknownFailure =
    "Caught unknown exception in CSOCKSSession::OnAccept() - ignoring";
// UDP ASSOCIATE: the destination and the port of the request.
inline constexpr const char* kAssociateDescription = "SOCKS5 UDP Associate %s:%u";
// A datagram destination that the right or the own-address rule refuses; logged once for each.
inline constexpr const char* kDatagramRefused = "SOCKS5 UDP datagram to %s:%u refused - dropping";
inline constexpr const char* kNoInterfaceAddress = "0.0.0.0";
// The hand-overs of a CONNECT: to a WWW session, or to the gateway's own service at the target.
inline constexpr const char* kHandOverDescription = "handover";
inline constexpr const char* kNoHTTPPolicyService = "Could not lookup specified WWW Server for HTTP Handover";
// The service's name.
inline constexpr const char* kLameRequest = "SOCKS Session made lame request - passing request to %s";
inline constexpr const char* kNoUserId = "SOCKS4 Session did not send password - terminating";
inline constexpr const char* kInvalidSOCKS4Command =
    "Invalid command received in SOCKS session - terminating";
inline constexpr const char* kNegotiationFailed = "Could not negotiate SOCKS5 access - terminating";
inline constexpr const char* kUnsupportedAddressType =
    "Unsupported or invalid address type (%u) in SOCKS5 request - terminating";
inline constexpr const char* kUnsupportedCommand =
    "Unsupported or invalid command (%u) in SOCKS5 request - terminating";
inline constexpr const char* kOnReadSocketFailure =
    "Caught socket exception in CSOCKSSession::OnRead() %s - terminating";
inline constexpr const char* kOnReadUnknownFailure =
    "Caught unknown exception in CSOCKSSession::OnRead() - terminating";
inline constexpr const char* kOnCloseSocketFailure =
    "Caught socket exception in CSOCKSSession::OnClose() %s - terminating";
inline constexpr const char* kOnCloseUnknownFailure =
    "Caught unknown exception in CSOCKSSession::OnClose() - terminating";
// The user name compared without regard to case: a log-on under it leaves the machine's user.
inline constexpr const char* kGuestUser = "GUEST";

// ---- Port-mapping rules ----
inline constexpr const char* kAllowDefault = "AllowDefault";
inline constexpr const char* kHost = "Host";
inline constexpr const char* kPort = "Port";
inline constexpr const char* kMappingPrefix = "Mapping";
inline constexpr const char* kEnabled = "Enabled";
inline constexpr const char* kSpecifyUser = "SpecifyUser";
inline constexpr const char* kSpecifyLocation = "SpecifyLocation";
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kDialerDependent = "DialerDependent";
inline constexpr const char* kDUNConnectoid = "DUNConnectoid";
inline constexpr const char* kIncludedLocations = "IncludedLocations";
inline constexpr const char* kExcludedLocations = "ExcludedLocations";

// ---- TCP mapping service ----
inline constexpr const char* kTCPMappingServiceName = "TCP Mapping service";
// The rule list's subkey below the service's key.
inline constexpr const char* kMappingsSubkey = "Mappings";
inline constexpr const char* kSpecifyUserForIncomingConnection = "SpecifyUserForIncomingConnection";
inline constexpr const char* kEncryptConnectionsIn = "EncryptConnectionsIn";
inline constexpr const char* kUsernameIn = "UsernameIn";
inline constexpr const char* kPasswordIn = "PasswordIn";
inline constexpr const char* kEncryptConnectionsOut = "EncryptConnectionsOut";
inline constexpr const char* kUsernameOut = "UsernameOut";
inline constexpr const char* kPasswordOut = "PasswordOut";

// ---- TCP mapping session ----
inline constexpr const char* kTCPMappingDescription = "TCPMapping:";
// The destination's host and port.
inline constexpr const char* kTCPMappingConnectedDescription = "TCPMapping: Connected to %s:%u";
inline constexpr const char* kNoMapping = "No mapping or default not allowed - terminating";
inline constexpr const char* kMappingInitializeSocketFailure =
    "Caught socket exception in CTCPMappingSession::Initialize() %s - terminating";
inline constexpr const char* kMappingInitializeUnknownFailure =
    "Caught unknown exception in CTCPMappingSession::Initialize() - terminating";
inline constexpr const char* kMappingOnReadSocketFailure =
    "Caught socket exception in CTCPMappingSession::OnRead() %s - terminating";
inline constexpr const char* kMappingOnReadUnknownFailure =
    "Caught unknown exception in CTCPMappingSession::OnRead() - terminating";
inline constexpr const char* kMappingOnCloseSocketFailure =
    "Caught socket exception in CTCPMappingSession::OnClose() %s - terminating";
inline constexpr const char* kMappingOnCloseUnknownFailure =
    "Caught unknown exception in CTCPMappingSession::OnClose() - terminating";

}  // namespace kelvane::proxies_texts
