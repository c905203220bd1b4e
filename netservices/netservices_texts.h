#pragma once
// The exact registry names of the network infrastructure services.

namespace kelvane::netservices_texts {

inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kDNSCacheEnabledValue = "DNSCacheEnabled";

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

}  // namespace kelvane::netservices_texts
