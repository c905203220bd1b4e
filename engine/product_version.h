#pragma once
// The product's version, as the command line, the "Version" setting and the system information show it.

#include "platform/win_types.h"

namespace kelvane {

inline constexpr const char* kProductVersionText = "Kelvane 3.0.2";
inline constexpr const char* kProductVersionNumberText = "3.0.2";
// Written as "Settings\Version" on every start: 3.01 as 0x301.
inline constexpr DWORD kSettingsVersion = 769;

}  // namespace kelvane
