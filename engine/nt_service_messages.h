#pragma once
// The service's event-log messages and the free-text lines it writes with kMessageText, and the
// console texts of its command line.

#include "platform/win_types.h"

namespace kelvane {

// Event-log message ids; "%1" in a text is the first insertion string.
enum ServiceMessageId : DWORD {
    kMessageInstalled = 0,
    kMessageRemoved = 1,
    kMessageNotRemoved = 2,
    kMessageNoControlHandler = 3,
    kMessageInitFailed = 4,
    kMessageStarted = 5,
    kMessageStopped = 6,
    kMessageBadRequest = 7,
    kMessageText = 8,
};

// The text of message `id`; null for an unknown id.
const char* ServiceMessageFormat(DWORD id);

namespace service_texts {

// Free-text lines, written with kMessageText.
inline constexpr const char* kStopReceived =
    "Stop command received from Service Control Manager - stopping Engine";
inline constexpr const char* kShuttingDown = "System shutting down - stopping Engine";
inline constexpr const char* kDesktopDisabled =
    "Service was set to interact with desktop - disabled - will take effect on next start";
inline constexpr const char* kAlreadyRunning = "KelvaneEngine already running - terminating";
inline constexpr const char* kEngineStopped = "Engine stopped";
inline constexpr const char* kUnknownException = "Caught unknown exception in Run";
inline constexpr const char* kStoppedPrevious = "Stopped previous beta version";
inline constexpr const char* kRemovedPrevious = "Removed previous beta version";
inline constexpr const char* kNotRemovedPrevious = "Could not remove previous beta version";
inline constexpr const char* kNotStoppedPrevious = "Could not stop previous beta version";
inline constexpr const char* kNoHomeDirectory =
    "Could not change to Kelvane home directory (%s) - some folders may end up in strange places";
inline constexpr const char* kStartingEngine = "Starting Engine";
inline constexpr const char* kNoSockets = "Could not initialise socket subsystem - terminating";
inline constexpr const char* kMainException = "Caught exception in Main()";
// The reason names the file and the error.
inline constexpr const char* kStoreUnusable = "Cannot read the configuration store - terminating: %s";

// Console output of the command line; "%s" is the display name unless said otherwise.
inline constexpr const char* kNoHomeDirectoryConsole = "Could not change to Kelvane home directory (%s)\n";
inline constexpr const char* kInstalledQuery = "\nThe service is%s installed\n";
inline constexpr const char* kAlreadyInstalled = "%s is already installed\n";
inline constexpr const char* kInstalled = "%s installed\n";
inline constexpr const char* kInstallFailed = "%s failed to install. Error %d\n";
inline constexpr const char* kNotInstalled = "%s is not installed\n";
inline constexpr const char* kServiceStopped = "%s service stopped\n";
inline constexpr const char* kServiceStopFailed = "%s service failed to stop - error %u\n";
inline constexpr const char* kServiceStarted = "%s service started\n";
inline constexpr const char* kServiceStartFailed = "%s service failed to start - error %u\n";
inline constexpr const char* kCleanStopFailed = "Failed to stop %s service\n";
inline constexpr const char* kCleanRemoveFailed = "Failed to remove %s service\n";
// The display name, then the program's path.
inline constexpr const char* kRemoved = "%s removed. (You must delete the file (%s) yourself.)\n";
inline constexpr const char* kRemoveFailed = "Could not remove %s. Error %d\n";
inline constexpr const char* kInvalidParameter =
    "Invalid parameter - valid parameters are (case sensitive)\n"
    "-i\tInstall service\n"
    "-u\tUninstall service\n"
    "-start\tStart service\n"
    "-stop\tStop service\n"
    "-clean\tStop service, uninstall, and remove registry entries\n"
    "-v\tQuery service version number\n";

// The event source's key below HKEY_LOCAL_MACHINE, followed by the service name.
inline constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

}  // namespace service_texts

}  // namespace kelvane
