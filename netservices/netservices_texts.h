#pragma once
// The exact registry names and texts of the network infrastructure services.

namespace kelvane::netservices_texts {

inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kDNSCacheEnabledValue = "DNSCacheEnabled";

// ---- The dialer ----
inline constexpr const char* kDialerKey = "Dialer";
inline constexpr const char* kProfilesSubkey = "Profiles";
inline constexpr const char* kLocalSitesSubkey = "LocalSites";
inline constexpr const char* kAccessRightsSubkey = "AccessRights";
inline constexpr const char* kLoggingEnabledValue = "LoggingEnabled";
inline constexpr const char* kLogOptionsValue = "LogOptions";
inline constexpr const char* kTimerIntervalValue = "TimerInterval";
inline constexpr const char* kRasdialTimeoutValue = "RasdialTimeout";
inline constexpr const char* kTimeBetweenRetriesValue = "TimeBetweenRetries";
inline constexpr const char* kUseSynchronousRasdialValue = "UseSynchronousRasdial";
inline constexpr const char* kEnablePrimaryValue = "EnablePrimary";
inline constexpr const char* kEnableSecondaryValue = "EnableSecondary";
inline constexpr const char* kPrimaryValue = "Primary";
inline constexpr const char* kSecondaryValue = "Secondary";
inline constexpr const char* kEnableRemoteDisconnectValue = "EnableRemoteDisconnect";
inline constexpr const char* kIdleTrafficLevelValue = "IdleTrafficLevel";
inline constexpr const char* kCheckTCPConnectionsOnIdleValue = "CheckTCPConnectionsOnIdle";
inline constexpr const char* kAutoConnectValue = "AutoConnect";
inline constexpr const char* kAutoDisconnectValue = "AutoDisconnect";
inline constexpr const char* kDisconnectAfterValue = "DisconnectAfter";
inline constexpr const char* kProfileNameValue = "ProfileName";
inline constexpr const char* kUsernameValue = "Username";
inline constexpr const char* kPasswordValue = "Password";
inline constexpr const char* kDomainValue = "Domain";
inline constexpr const char* kRetriesValue = "Retries";
inline constexpr const char* kLogFileDirectoryValue = "LogFileDirectory";
inline constexpr const char* kDefaultLogFileDirectory = "Logs";
inline constexpr const char* kDialerLogName = "%s/Dialer.%s.log";
inline constexpr const char* kAutodialKey = "Software\\Microsoft\\windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kEnableAutodialValue = "EnableAutodial";
inline constexpr const char* kRasLibrary = "RASAPI32";

// Dialer log lines.
inline constexpr const char* kLogLineNormal = "%s\t%s\r\n";
inline constexpr const char* kLogLineDebug = "%s\tDebug:\t%s\r\n";
inline constexpr const char* kNoRasLibrary = "could not load library RASAPI32 - RAS is not installed";
inline constexpr const char* kNoRasEntryPoints =
    "Error getting process addresses in RASAPI32 - check the version of this DLL";
inline constexpr const char* kHangingUpProfile = "Hanging up profile %s\n";
inline constexpr const char* kRefreshingPhonebook = "Refreshing OS phonebook entries";
inline constexpr const char* kEnumEntriesError =
    "Error (%u) returned from RasEnumEntries in CDialer::RefreshPhonebookEntries";
inline constexpr const char* kEnumEntriesUndocumented =
    "Undocumented error (%u) returned from RasEnumEntries in CDialer::RefreshPhonebookEntries";
inline constexpr const char* kEnumConnectionsNoMemory =
    "Not enough memory to enum connections in CDialer::EnumConnections()";
inline constexpr const char* kEnumConnectionsRetryError =
    "RasEnumConnections returned error %u in CDialer::EnumConnections() - returning 0";
inline constexpr const char* kEnumConnectionsError = "Error in RasEnumConnections (code %u) returning 0";
inline constexpr const char* kNoProjection = "Could not get PPP projection info - result %u";
inline constexpr const char* kThreadStarted = "Dialer thread started";
inline constexpr const char* kThreadStopping = "Dialer thread stopping";
inline constexpr const char* kLoopException =
    "Caught unknown exception in CDialer main thread loop (%u this second)";
inline constexpr const char* kTooManyExceptions =
    "********* Too many exceptions in CDialer::Run - restarting thread *******";
inline constexpr const char* kSlowTimer = "Dialer took %u milliseconds to process OnTimer";
inline constexpr const char* kUnknownNotification = "Dial notification for unknown connection %u ignored";
inline constexpr const char* kUnknownRequestProfile = "Request for unknown dialer profile %s ignored";
// The gate.
inline constexpr const char* kLanInterface = "Interface requested (%s) is LAN card - no dialling required";
inline constexpr const char* kLocalSite = "Local site %s not dialed - matched on %s";
inline constexpr const char* kNoProfilesEnabled = "No profiles enabled - not dialing";
inline constexpr const char* kProfileOnLine = "Profile %s on line and grants access for %s";
inline constexpr const char* kNoPrimary = "Could not find primary dialer profile %s";
inline constexpr const char* kNoSecondary = "Could not find secondary dialer profile %s";
inline constexpr const char* kProfileFailed = "Profile %s failed connection";
inline constexpr const char* kNoAccessToDialers =
    "You do not have any access to any active dialers. Contact your system administrator";
inline constexpr const char* kDialerFailed = "Kelvane Dialer failed connection";
// Profiles.
inline constexpr const char* kStatusLine = "%s: %s";
inline constexpr const char* kOffLine = "Off Line";
inline constexpr const char* kConnected = "Connected";
inline constexpr const char* kDialingStatus = "Dialing %s";
inline constexpr const char* kDialingLog = "%s: Dialing...";
inline constexpr const char* kDialTimedOut = "%s: RasDial call timed out waiting for connect";
inline constexpr const char* kDialingSynchronous = "%s: Dialing Synchronous...";
inline constexpr const char* kDialFailed = "%s: RasDial call failed error %u";
inline constexpr const char* kDialFailedWithHandle =
    "%s: RasDial call failed but non-null handle - resetting";
inline constexpr const char* kOutOfBuffers =
    "%s: RasDial failed ERROR_OUT_OF_BUFFERS - restarting dialer thread";
inline constexpr const char* kCorruptPhonebook =
    "%s: RasDial failed ERROR_CORRUPT_PHONEBOOK - restarting dialer thread";
inline constexpr const char* kCannotLoadPhonebook =
    "%s: RasDial failed ERROR_CANNOT_LOAD_PHONEBOOK - restarting dialer thread";
inline constexpr const char* kDialSucceeded = "%s: Dial succeeded";
inline constexpr const char* kDialUnsuccessful = "%s: Dial unsuccessful - resetting";
inline constexpr const char* kResetting = "%s: Resetting %s";
inline constexpr const char* kDisconnectingStatus = "Disconnecting from %s";
inline constexpr const char* kNoConnectionToReset = "%s: Could not find connection to reset";
inline constexpr const char* kHangUpError = "RasHangUp returned error code %u";
inline constexpr const char* kResetTimedOut = "%s: Timed out of Reset waiting for RAS";
inline constexpr const char* kDisconnectedFrom = "Disconnected from %s";
inline constexpr const char* kTimingOut = "%s: Timing out connection";
// Notifications.
inline constexpr const char* kOpeningPort = "Opening Port";
inline constexpr const char* kPortOpened = "Port Opened";
inline constexpr const char* kConnectingTo = "Connecting to %s";
inline constexpr const char* kConnectingIsdn = "Connecting (ISDN) to %s";
inline constexpr const char* kPostconnecting = "Postconnecting through %s";
inline constexpr const char* kDeviceConnected = "Connected";
inline constexpr const char* kAllDevicesConnected = "All devices connected";
inline constexpr const char* kVerifying = "Verifying username and password";
inline constexpr const char* kRetryAuthentication = "Retry Authentication";
inline constexpr const char* kChangePassword = "Change Password";
inline constexpr const char* kRegistering = "Registering your computer on the network";
inline constexpr const char* kLinkSpeed = "Calculating Link Speed";
inline constexpr const char* kReauthenticating = "Re-authenticating";
inline constexpr const char* kOnLineTo = "On line to %s";
inline constexpr const char* kDisconnected = "Disconnected";

}  // namespace kelvane::netservices_texts
