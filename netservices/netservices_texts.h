#pragma once
// The exact registry names of the network infrastructure services.

namespace kelvane::netservices_texts {

inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kDNSCacheEnabledValue = "DNSCacheEnabled";

}  // namespace kelvane::netservices_texts
