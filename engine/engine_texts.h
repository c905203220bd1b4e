#pragma once
// The engine's own words: registry names, named objects and the lines it writes, kept in one place.

namespace kelvane::engine_texts {

// Registry root names.
inline constexpr const char* kCompany = "Varn Software";
inline constexpr const char* kProduct = "Kelvane";
inline constexpr const char* kOlderProduct = "Kelvane 2";
inline constexpr const char* kCurrentSettingsKey = "Software\\Varn Software\\Kelvane\\Settings";
inline constexpr const char* kOlderRootKey = "Software\\Varn Software\\Kelvane 2";
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kVersion = "Version";
inline constexpr const char* kSetup = "Setup";

// Named objects.
inline constexpr const char* kStartedMutex = "KelvaneEngineStarted";
inline constexpr const char* kReadyEvent = "KelvaneEngineReady";

// Dial-up manager log lines (level 2).
inline constexpr const char* kQuitIgnored =
    "Received Quit Message in Main thread but did not post - ignoring";
inline constexpr const char* kSlowTimer = "KelvaneEngine took %u milliseconds to process OnTimer";

inline constexpr const char* kDebugLogFile = "Debug.log";

}  // namespace kelvane::engine_texts
