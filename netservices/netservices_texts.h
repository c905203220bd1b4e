#pragma once
// The exact registry names of the network infrastructure services.

namespace kelvane::netservices_texts {

inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kDNSCacheEnabledValue = "DNSCacheEnabled";

// ---- The DNS service ----
inline constexpr const char* kDNSServiceName = "DNS Service";
inline constexpr const char* kAllowAutodialValue = "AllowAutodial";
inline constexpr const char* kDNSCallbackWindowTitle = "Kelvane DNS callback window";
inline constexpr const char* kKelvaneName = "KELVANE";
inline constexpr const char* kDNSDescription = "DNS: Address lookup for %s";
inline constexpr const char* kDNSOnReadUnknownFailure =
    "Caught unknown exception in CDNSService::OnRead() - Ignoring\n";
inline constexpr const char* kDNSLookupSocketFailure =
    "Caught Socket exception in CDNSService::OnAsyncGetHostByName() %s - Ignoring\n";
inline constexpr const char* kDNSLookupUnknownFailure =
    "Caught unknown exception in CDNSService::OnAsyncGetHostByName() - Ignoring\n";
// The refused opcodes that are logged; the others are refused without a line.
struct DNSCodeLine {
    int m_Code;
    const char* m_Line;
};
inline constexpr DNSCodeLine kDNSOpcodeLines[] = {
    {1, "Received unsupported DNS OPCODE - OPCODE_IQUERY"},
    {2, "Received unsupported DNS OPCODE - OPCODE_STATUS"},
    {5, "Received unsupported DNS OPCODE - OPCODE_WINS_REGISTRATION"},
    {6, "Received unsupported DNS OPCODE - OPCODE_WINS_RELEASE"},
    {7, "Received unsupported DNS OPCODE - OPCODE_WINS_WACK"},
    {8, "Received unsupported DNS OPCODE - OPCODE_WINS_REFRESH"},
};
// The refused query types that are logged, each with the question's name; the others go unlogged.
inline constexpr DNSCodeLine kDNSQueryTypeLines[] = {
    {2, "Received unsupported DNS Query - TYPE_NS for %s"},
    {3, "Received unsupported DNS Query - TYPE_MD for %s"},
    {4, "Received unsupported DNS Query - TYPE_MF for %s"},
    {5, "Received unsupported DNS Query - TYPE_CNAME for %s"},
    {6, "Received unsupported DNS Query - TYPE_SOA for %s"},
    {7, "Received unsupported DNS Query - TYPE_MB for %s"},
    {8, "Received unsupported DNS Query - TYPE_MG for %s"},
    {9, "Received unsupported DNS Query - TYPE_MR for %s"},
    {10, "Received unsupported DNS Query - TYPE_NULL for %s"},
    {11, "Received unsupported DNS Query - TYPE_WKS for %s"},
    {12, "Received unsupported DNS Query - TYPE_PTR for %s"},
    {13, "Received unsupported DNS Query - TYPE_HINFO for %s"},
    {14, "Received unsupported DNS Query - TYPE_MINFO for %s"},
    {15, "Received unsupported DNS Query - TYPE_MX for %s"},
    {16, "Received unsupported DNS Query - TYPE_TXT for %s"},
    {252, "Received unsupported DNS Query - QTYPE_AXFR for %s"},
    {253, "Received unsupported DNS Query - QTYPE_MAILB for %s"},
    {254, "Received unsupported DNS Query - QTYPE_MAILA for %s"},
    {255, "Received unsupported DNS Query - QTYPE_ALL for %s"},
};
// ---- The DHCP configuration below "Database" of the DHCP service's key ----
inline constexpr const char* kDHCPDatabaseKey = "Database";
inline constexpr const char* kDHCPScopesKey = "Scopes";
inline constexpr const char* kDHCPScopeKeyFormat = "%010u";
inline constexpr const char* kDHCPReservationsKey = "Reservations";
inline constexpr const char* kDHCPGlobalOptionsKey = "GlobalOptions";
inline constexpr const char* kDHCPOptionsKey = "Options";
inline constexpr const char* kDHCPInclusionRangeKey = "InclusionRange";
inline constexpr const char* kDHCPExclusionsKey = "Exclusions";
inline constexpr const char* kDHCPOperatingModeValue = "OperatingMode";
inline constexpr const char* kDHCPAutoOptionsValue = "AutoOptions";
inline constexpr const char* kDHCPScopeIDValue = "ScopeID";
inline constexpr const char* kDHCPNetMaskValue = "NetMask";
inline constexpr const char* kDHCPDescriptionValue = "Description";
inline constexpr const char* kDHCPBoundInterfaceValue = "BoundInterface";
inline constexpr const char* kDHCPLeaseDurationValue = "LeaseDuration";
inline constexpr const char* kDHCPEnabledValue = "Enabled";
inline constexpr const char* kDHCPStartAddressValue = "StartAddress";
inline constexpr const char* kDHCPEndAddressValue = "EndAddress";
inline constexpr const char* kDHCPIPAddressValue = "IPAddress";
inline constexpr const char* kDHCPMatchDataValue = "MatchData";
inline constexpr const char* kDHCPMatchOnValue = "MatchOn";
inline constexpr const char* kDHCPOptionValue = "Option";
inline constexpr const char* kDHCPOptionLengthValue = "OptionLength";
inline constexpr const char* kDHCPOptionDataValue = "OptionData";

// ---- The DHCP server ----
inline constexpr const char* kDHCPServiceName = "DHCP Service";
inline constexpr const char* kDHCPAllowPublicValue = "AllowAllocatePublicIPs";
inline constexpr const char* kDHCPGuestUser = "Guest";
inline constexpr const char* kDHCPNoPrivateBinding =
    "DHCP service will not operate.  You have no private interfaces bound, and public address allocation "
    "is denied.  You may need to renumber your network";
inline constexpr const char* kDHCPPublicDenied =
    "Client %s denied access - nonprivate address allocation denied";
inline constexpr const char* kDHCPRuleDenied = "Client %s denied access to server by rule";
inline constexpr const char* kDHCPGettingOffer = "Getting offer for %s, %s, %s, %s, %s";
// The final blank is part of the line.
inline constexpr const char* kDHCPNoOfferForClient = "No acceptable offer can be made to client %s ";
inline constexpr const char* kDHCPOffering = "Offering the client %s IP address %s";
inline constexpr const char* kDHCPNoOffer = "No acceptable offer can be made to %s";
inline constexpr const char* kDHCPReservationMismatch = "New Reservation for client %s does not match IP";
inline constexpr const char* kDHCPScopeGone = "Scope no longer exists for client %s";
inline constexpr const char* kDHCPScopeUnavailable = "Scope no longer prepared to allocate %s";
inline constexpr const char* kDHCPWrongAddress = "We cannot offer %s back the IP it requested (%s)";
inline constexpr const char* kDHCPBinding = "Binding the client %s to IP address %s";
inline constexpr const char* kDHCPDeclined = "Warning, potential conflict with the IP address %s";

}  // namespace kelvane::netservices_texts
