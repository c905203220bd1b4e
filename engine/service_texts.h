#pragma once
// The exact texts of the service framework's log lines and rights.

namespace kelvane::service_texts {

// String-table texts of the three rights: "Users can access this service", "Users can start/stop
// this service", "Users can modify this service".
inline constexpr unsigned kAccessRightsText = 32088;
inline constexpr unsigned kStartStopRightsText = 32089;
inline constexpr unsigned kEditRightsText = 32090;

inline constexpr const char* kStartedOnAll = "Service started on interface 0.0.0.0:%u";
inline constexpr const char* kStartedOn = "Service started on interface %s:%u";
inline constexpr const char* kFailedOnAll = "Service failed startup on interface 0.0.0.0:%u error %u";
inline constexpr const char* kFailedOn = "Service failed startup on interface %s:%u error %u";
// The event-log line of a listener that could not start: service, address, port, error number, its text.
inline constexpr const char* kListenFailedEvent =
    "The %s service could not listen on %s port %u: error %u - %s";
inline constexpr const char* kStartedSuccessfully = "Service started successfully";
inline constexpr const char* kPartialFailure = "Service startup complete or partial failure";
inline constexpr const char* kStopped = "Service stopped";
inline constexpr const char* kRestarted = "Service restarted";
inline constexpr const char* kBindingAdded = "Binding added - %s";
inline constexpr const char* kInvalidBindingOption =
    "Invalid binding option - no specific binding specified.  Performing auto binding";
inline constexpr const char* kInvalidBindingRemoved = "Invalid binding %s removed on validate";

// Lines of CService::Log by level: (time, prefix, message).
inline constexpr const char* kLineInfo = "%s\t%s%s\r\n";
inline constexpr const char* kLineConfigChanged = "%s\t%sConfiguration changed\t%s\r\n";
inline constexpr const char* kLineError = "%s\t%sError:\t%s\r\n";
inline constexpr const char* kLineDebug = "%s\t%sDebug:\t%s\r\n";

// The log directory setting.
inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kLogDirectoryValue = "LogFileDirectory";
inline constexpr const char* kDefaultLogDirectory = "Logs";

}  // namespace kelvane::service_texts
