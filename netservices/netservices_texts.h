/*
 * Gathers the fixed strings of the DNS service, the DHCP server and the dialer: registry key and
 * value names, log lines and status texts. Registry names are part of the stored configuration, so
 * a changed one no longer finds what was saved under the old. Many texts are printf-style formats
 * whose conversions must agree in number, order and type with the arguments passed at the point of
 * use. Being inline constexpr, a constant has one definition however many source files include it.
 */
#pragma once
// The exact registry names and texts of the network infrastructure services.

namespace kelvane::netservices_texts {

inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kDNSCacheEnabledValue = "DNSCacheEnabled";

// ---- The DNS service ----
inline constexpr const char* kDNSServiceName = "DNS Service";
// Names the single row of the DNS service's settings table, so loading and saving use the same
// value.
inline constexpr const char* kAllowAutodialValue = "AllowAutodial";
inline constexpr const char* kDNSCallbackWindowTitle = "Kelvane DNS callback window";
// Compared without regard to case and as a whole: "kelvane" gets the gateway's own address,
// "kelvane.example" does not.
inline constexpr const char* kKelvaneName = "KELVANE";
// The %s takes the question's name, so a query for example.com describes its session as "DNS:
// Address lookup for example.com".
inline constexpr const char* kDNSDescription = "DNS: Address lookup for %s";
// Logged as the argument of a "%s" format, so a conversion added here would be printed, not filled
// in.
inline constexpr const char* kDNSOnReadUnknownFailure =
    "Caught unknown exception in CDNSService::OnRead() - Ignoring\n";
// Used as the format itself, unlike the two texts around it: its %s takes the exception's text,
// and a literal percent sign would have to be doubled.
inline constexpr const char* kDNSLookupSocketFailure =
    "Caught Socket exception in CDNSService::OnAsyncGetHostByName() %s - Ignoring\n";
inline constexpr const char* kDNSLookupUnknownFailure =
    "Caught unknown exception in CDNSService::OnAsyncGetHostByName() - Ignoring\n";
// The refused opcodes that are logged; the others are refused without a line.
struct DNSCodeLine {
    // An opcode in the first table below, a query type in the second. LineOf stops at the first
    // match, so a second row with the same code would have no effect.
    int m_Code;
    // Plain text for an opcode, but a format with one %s for a query type; the two kinds are
    // logged by different calls.
    const char* m_Line;
};
// Opcode 0 is the standard query, which is accepted and so needs no row. Opcode 4, for example, is
// refused silently.
inline constexpr DNSCodeLine kDNSOpcodeLines[] = {
    {1, "Received unsupported DNS OPCODE - OPCODE_IQUERY"},
    {2, "Received unsupported DNS OPCODE - OPCODE_STATUS"},
    {5, "Received unsupported DNS OPCODE - OPCODE_WINS_REGISTRATION"},
    {6, "Received unsupported DNS OPCODE - OPCODE_WINS_RELEASE"},
    {7, "Received unsupported DNS OPCODE - OPCODE_WINS_WACK"},
    {8, "Received unsupported DNS OPCODE - OPCODE_WINS_REFRESH"},
};
// The refused query types that are logged, each with the question's name; the others go unlogged.
inline constexpr DNSCodeLine kDNSQueryTypeLines[] = {
    {2, "Received unsupported DNS Query - TYPE_NS for %s"},
    {3, "Received unsupported DNS Query - TYPE_MD for %s"},
    {4, "Received unsupported DNS Query - TYPE_MF for %s"},
    {5, "Received unsupported DNS Query - TYPE_CNAME for %s"},
    {6, "Received unsupported DNS Query - TYPE_SOA for %s"},
    {7, "Received unsupported DNS Query - TYPE_MB for %s"},
    {8, "Received unsupported DNS Query - TYPE_MG for %s"},
    {9, "Received unsupported DNS Query - TYPE_MR for %s"},
    {10, "Received unsupported DNS Query - TYPE_NULL for %s"},
    {11, "Received unsupported DNS Query - TYPE_WKS for %s"},
    {12, "Received unsupported DNS Query - TYPE_PTR for %s"},
    {13, "Received unsupported DNS Query - TYPE_HINFO for %s"},
    {14, "Received unsupported DNS Query - TYPE_MINFO for %s"},
    {15, "Received unsupported DNS Query - TYPE_MX for %s"},
    {16, "Received unsupported DNS Query - TYPE_TXT for %s"},
    {252, "Received unsupported DNS Query - QTYPE_AXFR for %s"},
    {253, "Received unsupported DNS Query - QTYPE_MAILB for %s"},
    {254, "Received unsupported DNS Query - QTYPE_MAILA for %s"},
    {255, "Received unsupported DNS Query - QTYPE_ALL for %s"},
};

// ---- The DHCP configuration below "Database" of the DHCP service's key ----
inline constexpr const char* kDHCPDatabaseKey = "Database";
// These names are single path components without a backslash; a full path has to be joined from
// them.
inline constexpr const char* kDHCPScopesKey = "Scopes";
// Pads an unsigned number with zeros to ten digits, the width of the largest 32-bit value: 42
// becomes "0000000042", and 4294967295 just fits. With equal widths, sorting the names as text
// also sorts them by number.
inline constexpr const char* kDHCPScopeKeyFormat = "%010u";
inline constexpr const char* kDHCPReservationsKey = "Reservations";
inline constexpr const char* kDHCPGlobalOptionsKey = "GlobalOptions";
// One letter away from the value name "Option" further down, and distinct from "GlobalOptions"
// above; mixing them up compiles without complaint.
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
// This name and the two after it are three separate values: a length and a data name stand beside
// the plain one.
inline constexpr const char* kDHCPOptionValue = "Option";
inline constexpr const char* kDHCPOptionLengthValue = "OptionLength";
inline constexpr const char* kDHCPOptionDataValue = "OptionData";

// ---- The DHCP server ----
inline constexpr const char* kDHCPServiceName = "DHCP Service";
// The stored name is the string, AllowAllocatePublicIPs, which the constant's own name shortens;
// search a registry for the string.
inline constexpr const char* kDHCPAllowPublicValue = "AllowAllocatePublicIPs";
inline constexpr const char* kDHCPGuestUser = "Guest";
// The two literals are joined into one, and the blank that ends the first keeps "allocation" and
// "denied" apart.
inline constexpr const char* kDHCPNoPrivateBinding =
    "DHCP service will not operate.  You have no private interfaces bound, and public address allocation "
    "is denied.  You may need to renumber your network";
inline constexpr const char* kDHCPPublicDenied =
    "Client %s denied access - nonprivate address allocation denied";
inline constexpr const char* kDHCPRuleDenied = "Client %s denied access to server by rule";
// Takes five strings that the text does not label, so their order must be kept at the call;
// passing fewer is undefined behaviour.
inline constexpr const char* kDHCPGettingOffer = "Getting offer for %s, %s, %s, %s, %s";
// The final blank is part of the line.
inline constexpr const char* kDHCPNoOfferForClient = "No acceptable offer can be made to client %s ";
// Client first, address second. Both are strings, so swapped arguments would compile and log a
// misleading line; the same holds for the binding line below.
inline constexpr const char* kDHCPOffering = "Offering the client %s IP address %s";
// Close to the line above it but without the word "client" and the final blank, so a log shows
// which of the two was written.
inline constexpr const char* kDHCPNoOffer = "No acceptable offer can be made to %s";
inline constexpr const char* kDHCPReservationMismatch = "New Reservation for client %s does not match IP";
inline constexpr const char* kDHCPScopeGone = "Scope no longer exists for client %s";
inline constexpr const char* kDHCPScopeUnavailable = "Scope no longer prepared to allocate %s";
// Client first, then the requested address, which goes into the parentheses.
inline constexpr const char* kDHCPWrongAddress = "We cannot offer %s back the IP it requested (%s)";
inline constexpr const char* kDHCPBinding = "Binding the client %s to IP address %s";
// Takes the address alone; unlike the lines before it, it names no client.
inline constexpr const char* kDHCPDeclined = "Warning, potential conflict with the IP address %s";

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
// The Enable names and the plain names that follow them are four separate values, not two values
// with a prefix.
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
// Takes two strings, the part before the slash and the part between "Dialer." and ".log": "logs"
// and "0101" give "logs/Dialer.0101.log".
inline constexpr const char* kDialerLogName = "%s/Dialer.%s.log";
// The path has no root key, which the caller must supply. Doubled backslashes stand for single
// ones, and Windows ignores case in key names, so the small "windows" finds the usual key.
inline constexpr const char* kAutodialKey = "Software\\Microsoft\\windows\\CurrentVersion\\Internet Settings";
// A value of Windows itself, not of this program, and not to be confused with the DNS service's
// "AllowAutodial".
inline constexpr const char* kEnableAutodialValue = "EnableAutodial";
// Without an extension; LoadLibrary adds ".dll" to such a name.
inline constexpr const char* kRasLibrary = "RASAPI32";

// Dialer log lines.
inline constexpr const char* kLogLineNormal = "%s\t%s\r\n";
// Has one more tab-separated column than the normal line, so a reader that splits on tabs finds
// "Debug:" where the text would otherwise stand.
inline constexpr const char* kLogLineDebug = "%s\tDebug:\t%s\r\n";
inline constexpr const char* kNoRasLibrary = "could not load library RASAPI32 - RAS is not installed";
inline constexpr const char* kNoRasEntryPoints =
    "Error getting process addresses in RASAPI32 - check the version of this DLL";
inline constexpr const char* kHangingUpProfile = "Hanging up profile %s\n";
inline constexpr const char* kRefreshingPhonebook = "Refreshing OS phonebook entries";
// The %u takes the code as an unsigned 32-bit number, which is what a DWORD is on Windows.
inline constexpr const char* kEnumEntriesError =
    "Error (%u) returned from RasEnumEntries in CDialer::RefreshPhonebookEntries";
inline constexpr const char* kEnumEntriesUndocumented =
    "Undocumented error (%u) returned from RasEnumEntries in CDialer::RefreshPhonebookEntries";
inline constexpr const char* kEnumConnectionsNoMemory =
    "Not enough memory to enum connections in CDialer::EnumConnections()";
// Worded differently from the shorter RasEnumConnections text below, so a log tells which of the
// two was used.
inline constexpr const char* kEnumConnectionsRetryError =
    "RasEnumConnections returned error %u in CDialer::EnumConnections() - returning 0";
inline constexpr const char* kEnumConnectionsError = "Error in RasEnumConnections (code %u) returning 0";
inline constexpr const char* kNoProjection = "Could not get PPP projection info - result %u";
inline constexpr const char* kThreadStarted = "Dialer thread started";
inline constexpr const char* kThreadStopping = "Dialer thread stopping";
// The number is a count within one second, not a total since the thread started.
inline constexpr const char* kLoopException =
    "Caught unknown exception in CDialer main thread loop (%u this second)";
inline constexpr const char* kTooManyExceptions =
    "********* Too many exceptions in CDialer::Run - restarting thread *******";
inline constexpr const char* kSlowTimer = "Dialer took %u milliseconds to process OnTimer";
// Identifies the connection by number, whereas the next line identifies a profile by name; the
// argument types differ accordingly.
inline constexpr const char* kUnknownNotification = "Dial notification for unknown connection %u ignored";
inline constexpr const char* kUnknownRequestProfile = "Request for unknown dialer profile %s ignored";
// The gate.
inline constexpr const char* kLanInterface = "Interface requested (%s) is LAN card - no dialling required";
// The site comes first, then what it was matched on.
inline constexpr const char* kLocalSite = "Local site %s not dialed - matched on %s";
inline constexpr const char* kNoProfilesEnabled = "No profiles enabled - not dialing";
// The profile comes first, then the one it grants access to.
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
// The same word stands again among the notification texts as a constant of its own, so changing
// one leaves the other as it is.
inline constexpr const char* kConnected = "Connected";
inline constexpr const char* kDialingStatus = "Dialing %s";
// Puts its string first, while the status text above puts it last; both take just one.
inline constexpr const char* kDialingLog = "%s: Dialing...";
inline constexpr const char* kDialTimedOut = "%s: RasDial call timed out waiting for connect";
inline constexpr const char* kDialingSynchronous = "%s: Dialing Synchronous...";
// A string and then a number. In the wrong order the number would be read as a pointer, which can
// crash the process.
inline constexpr const char* kDialFailed = "%s: RasDial call failed error %u";
inline constexpr const char* kDialFailedWithHandle =
    "%s: RasDial call failed but non-null handle - resetting";
// This text and the next two differ only in the RAS error they name, so the log keeps the cause
// although the announced action is the same.
inline constexpr const char* kOutOfBuffers =
    "%s: RasDial failed ERROR_OUT_OF_BUFFERS - restarting dialer thread";
inline constexpr const char* kCorruptPhonebook =
    "%s: RasDial failed ERROR_CORRUPT_PHONEBOOK - restarting dialer thread";
inline constexpr const char* kCannotLoadPhonebook =
    "%s: RasDial failed ERROR_CANNOT_LOAD_PHONEBOOK - restarting dialer thread";
inline constexpr const char* kDialSucceeded = "%s: Dial succeeded";
inline constexpr const char* kDialUnsuccessful = "%s: Dial unsuccessful - resetting";
// Two strings, the first of them before the colon as in the neighbouring lines.
inline constexpr const char* kResetting = "%s: Resetting %s";
inline constexpr const char* kDisconnectingStatus = "Disconnecting from %s";
inline constexpr const char* kNoConnectionToReset = "%s: Could not find connection to reset";
// Takes only the numeric code, so the line by itself does not say which profile was being hung up.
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
