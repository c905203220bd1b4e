/*
 * Supplies the printf formats of the user audit and service log lines, plus message texts that go
 * into them. TAB parts the fields and CR LF ends the line, so arguments must come in the noted
 * order and have those characters escaped. The Id is padded to ten digits: 42 becomes 0000000042.
 */
#pragma once
// The exact texts of the session lines.

namespace kelvane::session_texts {

// User audit lines: (time, client address, session Id, ...).
inline constexpr const char* kUserLoggedIn = "%s\t%s\t%010u\tLogged in\r\n";
inline constexpr const char* kUserLoggedOut = "%s\t%s\t%010u\tLogged out\r\n";
inline constexpr const char* kUserMessage = "%s\t%s\t%010u\t%s\r\n";
inline constexpr const char* kUserRefused = "%s\t%s\t%010u\tFailed authorisation:\t%s\r\n";
inline constexpr const char* kUserCreated = "%s\t%s\t%010u\tCreated\t%s\r\n";
inline constexpr const char* kUserRequested = "%s\t%s\t%010u\tRequested\t%s\r\n";
// Takes five unsigned values after the Id: client bytes sent and received, server bytes sent and
// received, then the age in seconds.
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

// Becomes the message of a terminated line: code 2 gives "Terminated exit code 2".
inline constexpr const char* kExitCode = "exit code %u";
inline constexpr const char* kTerminateException = "Caught Exception in CSession::Terminate";

}  // namespace kelvane::session_texts
