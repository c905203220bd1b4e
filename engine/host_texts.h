#pragma once
// Registry names and fixed values of the engine's host resolution and interface table.

#include "platform/win_types.h"

namespace kelvane::host_texts {

inline constexpr const char* kSettings = "Settings";
// Value names under "Settings\Interfaces" are addresses that the table holds as fixed interfaces.
inline constexpr const char* kInterfacesKey = "Settings\\Interfaces";
// The public web server whose reachability tells an Internet-facing address when the gateway has
// no private address. An empty value names none: then no public address is probed.
inline constexpr const char* kReferenceHostValue = "InternetReferenceHost";
inline constexpr const char* kReferenceHostDefault = "www.example.com";

inline constexpr const char* kLoopbackAddress = "127.0.0.1";
inline constexpr const char* kLocalhost = "localhost";

// Probes of a candidate interface and of the reference server.
inline constexpr DWORD kProbeWaitSeconds = 1;
inline constexpr WORD kProbePort = 20000;

// One echo request.
inline constexpr int kEchoTimeToLive = 6;
inline constexpr int kEchoTypeOfService = 0;
inline constexpr DWORD kEchoTimeoutMs = 2000;

}  // namespace kelvane::host_texts
