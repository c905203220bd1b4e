#pragma once
// The foundation folder's exact texts: registry names and built-in texts of socket failures, the
// value names of a stored data object and the user's language setting.

namespace kelvane::foundation_texts {

// The folder of the dated log files.
inline constexpr const char* kLogSettingsKey = "Settings";
inline constexpr const char* kLogFileDirectoryValue = "LogFileDirectory";
inline constexpr const char* kDefaultLogFileDirectory = "Logs";

// Registry key (below the product's root) whose values replace the built-in texts: a value named by
// the error number in decimal, and "HostnameLookupFailed".
inline constexpr const char* kSocketErrorsKey = "ErrorStrings\\SocketErrors";
inline constexpr const char* kHostnameLookupFailedValue = "HostnameLookupFailed";
inline constexpr const char* kHostnameLookupFailedDefault = "Host name lookup for '%s' failed";

// For an error number without a text of its own; "%i" is the number.
inline constexpr const char* kUnknownSocketError = "Socket Error %i";
inline constexpr const char* kWindowCreationFailed = "X1Socket callback window creation failed";

struct BuiltInText {
    int code;
    const char* text;
};

inline constexpr BuiltInText kBuiltInTexts[] = {
    {0, "You should never get this error"},
    {10022, "Could not connect to remote host"},
    {10050, "Remote Network Down"},
    {10051, "Remote Network Unreachable"},
    {10053, "Timed Out"},
    {10054, "Connection Reset by Remote Host"},
    {10055, "Out of buffers"},
    {10060, "Connection to Remote Host timed out"},
    {10061, "Connection refused by Remote Host"},
    {10065, "Host unreachable"},
};

// A stored data object's values: its type and the value of that type.
inline constexpr const char* kDataTypeValue = "DataType";
inline constexpr const char* kDwDataValue = "dwData";
inline constexpr const char* kNDataValue = "nData";
inline constexpr const char* kDDataValue = "dData";
inline constexpr const char* kStrDataValue = "strData";

// The user's language, below HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Varn Software\\Settings";
inline constexpr const char* kLanguageValue = "Language";

}  // namespace kelvane::foundation_texts
