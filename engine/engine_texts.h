#pragma once
// The engine folder's exact texts in one place: registry key and value names with their defaults,
// named objects, log and event-log lines, console texts and protocol lines.

#include "platform/win_types.h"

namespace kelvane::engine_texts {

// ---- The engine: registry root names, named objects and the lines it writes. ----

// Registry root names.
inline constexpr const char* kCompany = "Varn Software";
inline constexpr const char* kProduct = "Kelvane";
inline constexpr const char* kOlderProduct = "Kelvane 2";
inline constexpr const char* kCurrentSettingsKey = "Software\\Varn Software\\Kelvane\\Settings";
inline constexpr const char* kOlderRootKey = "Software\\Varn Software\\Kelvane 2";
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kVersion = "Version";
inline constexpr const char* kSetup = "Setup";
inline constexpr const char* kAutoSaveChanges = "AutoSaveChanges";
inline constexpr const char* kDownstreamSOCKSConnectTimeout = "DownstreamSOCKSConnectTimeout";
inline constexpr const char* kInstallProxies = "InstallProxies";
inline constexpr const char* kSecureInstall = "SecureInstall";
// The event log's line when a start's configuration load fails: the reason follows.
inline constexpr const char* kLoadFailedEvent = "The configuration could not be loaded: %s";

// The alert (event 90) of a configuration save that failed.
inline constexpr const char* kInternalErrorCaption = "Kelvane Internal Error";
inline constexpr const char* kSaveFailedText =
    "There was an error writing Kelvane configuration\nto the registry.  Kelvane may be in an unstable "
    "state\n";

// Named objects.
inline constexpr const char* kStartedMutex = "KelvaneEngineStarted";
inline constexpr const char* kReadyEvent = "KelvaneEngineReady";

// Dial-up manager log lines (level 2).
inline constexpr const char* kQuitIgnored =
    "Received Quit Message in Main thread but did not post - ignoring";
inline constexpr const char* kSlowTimer = "KelvaneEngine took %u milliseconds to process OnTimer";

inline constexpr const char* kDebugLogFile = "Debug.log";

// ---- The service framework's log lines and rights. ----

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

// ---- The service process: the free-text lines of its event log and the console texts of its command
// line. ----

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

// ---- The machine table and the TCP services and sessions. ----

inline constexpr const char* kGuest = "Guest";
inline constexpr const char* kAllocateFailed = "Caught exception in AllocateMachine - terminating session";

inline constexpr const char* kAcceptSocketFailure = "Caught X1SocketException in CTCPServiceSocketCallback()";
inline constexpr const char* kAcceptLibraryFailure = "Caught CException in CTCPServiceSocketCallback()";
inline constexpr const char* kAcceptUnknownFailure =
    "Caught unknown exception in CTCPServiceSocketCallback()";
inline constexpr const char* kAcceptFailing =
    "Accepting connections failed with error %u - pausing the listener and retrying";
inline constexpr const char* kAcceptRecovered =
    "Accepting connections again after %u failed accepts (error %u)";

inline constexpr const char* kInitSocketFailure =
    "Caught socket exception in CTCPSession::InitInstance() %s - terminating";
inline constexpr const char* kInitUnknownFailure =
    "Caught unknown exception in CTCPSession::InitInstance() - terminating";
inline constexpr const char* kRunUnknownFailure =
    "Caught unknown exception in CTCPSession::Run() - terminating";

// ---- The session lines. ----

// User audit lines: (time, client address, session Id, ...).
inline constexpr const char* kUserLoggedIn = "%s\t%s\t%010u\tLogged in\r\n";
inline constexpr const char* kUserLoggedOut = "%s\t%s\t%010u\tLogged out\r\n";
inline constexpr const char* kUserMessage = "%s\t%s\t%010u\t%s\r\n";
inline constexpr const char* kUserRefused = "%s\t%s\t%010u\tFailed authorisation:\t%s\r\n";
inline constexpr const char* kUserCreated = "%s\t%s\t%010u\tCreated\t%s\r\n";
inline constexpr const char* kUserRequested = "%s\t%s\t%010u\tRequested\t%s\r\n";
inline constexpr const char* kUserTraffic = "%s\t%s\t%010u\tTraffic\t %u\t%u\t%u\t%u\t%us\r\n";
inline constexpr const char* kUserTerminated = "%s\t%s\t%010u\tTerminated %s\r\n";

// Service log lines: (time, client address, user name, session Id, ...).
inline constexpr const char* kServiceRefused = "%s\t%s\t%s\t%010u\tFailed authorisation:\t%s\r\n";
inline constexpr const char* kServiceCreated = "%s\t%s\t%s\t%010u\tCreated:\t%s\r\n";
inline constexpr const char* kServiceRequested = "%s\t%s\t%s\t%010u\tRequested:\t%s\r\n";
inline constexpr const char* kServiceTraffic = "%s\t%s\t%s\t%010u\tTraffic\t %u\t%u\t%u\t%u\t%us\r\n";
inline constexpr const char* kServiceTerminated = "%s\t%s\t%s\t%010u\tTerminated %s\r\n";
inline constexpr const char* kServiceError = "%s\t%s\t%s\t%010u\tError:\t%s\r\n";
inline constexpr const char* kServiceDebug = "%s\t%s\t%s\t%010u\tDebug:\t%s\r\n";

inline constexpr const char* kExitCode = "exit code %u";
inline constexpr const char* kTerminateException = "Caught Exception in CSession::Terminate";

// ---- Host resolution and the interface table: registry names and fixed values. ----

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

// ---- The outward connection: the registry texts that replace the built-in failure texts, and the
// request line of the HTTP tunnel. ----

inline constexpr const char* kSOCKSKey = "ErrorStrings\\SOCKS";
inline constexpr const char* kNoResponseValue = "NoResponse";
inline constexpr const char* kNoResponseDefault =
    "SOCKS4 connect to %s:%u failed - no response from SOCKS server";
inline constexpr const char* kAccessDeniedValue = "AccessDenied";
inline constexpr const char* kAccessDeniedDefault = "SOCKS4 connect to %s:%u failed - denied by SOCKS server";

inline constexpr const char* kSSLKey = "ErrorStrings\\SSL";
inline constexpr const char* kBadResponseValue = "BadResponse";
inline constexpr const char* kBadResponseDefault =
    "SSLTunnelling connect to %s:%u failed - bad response from HTTP server";

inline constexpr const char* kConnectRequest = "CONNECT %s:%u HTTP/1.0\r\n\r\n";
inline constexpr const char* kStatusOK10 = "HTTP/1.0 200";
inline constexpr const char* kStatusOK11 = "HTTP/1.1 200";

// ---- The datagram services and their relay sessions. ----

inline constexpr const char* kUDPRunIgnoring = "Caught unknown exception in CUDPService::Run() - ignoring";
inline constexpr const char* kUDPRunTerminating =
    "Caught unknown exception in CUDPService::Run() - terminating";
inline constexpr const char* kUDPOnReadSocketFailure =
    "Caught socket exception in CTwoEndUDPService::OnRead() %s - ignoring";
inline constexpr const char* kUDPOnReadUnknownFailure =
    "Caught unknown exception in CTwoEndUDPService::OnRead() - ignoring";
// The Peers key of a sender: its address and port.
inline constexpr const char* kPeerKey = "%s:%u";

}  // namespace kelvane::engine_texts
