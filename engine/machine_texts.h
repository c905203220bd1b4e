/*
 * Holds the fixed message texts for machine allocation and for accepting, starting and running TCP
 * sessions; some are printf formats, so their conversions and the arguments passed with them must
 * change together.
 */
#pragma once
// The exact texts of the machine table and of the TCP services and sessions.

namespace kelvane::machine_texts {

inline constexpr const char* kGuest = "Guest";
inline constexpr const char* kAllocateFailed = "Caught exception in AllocateMachine - terminating session";

inline constexpr const char* kAcceptSocketFailure = "Caught X1SocketException in CTCPServiceSocketCallback()";
inline constexpr const char* kAcceptLibraryFailure = "Caught CException in CTCPServiceSocketCallback()";
inline constexpr const char* kAcceptUnknownFailure =
    "Caught unknown exception in CTCPServiceSocketCallback()";
// Takes one unsigned value, the error number.
inline constexpr const char* kAcceptFailing =
    "Accepting connections failed with error %u - pausing the listener and retrying";
// Takes two unsigned values in this order: the number of failed accepts, then the error.
inline constexpr const char* kAcceptRecovered =
    "Accepting connections again after %u failed accepts (error %u)";

// The %s takes a C string that lands between the function name and "- terminating".
inline constexpr const char* kInitSocketFailure =
    "Caught socket exception in CTCPSession::InitInstance() %s - terminating";
inline constexpr const char* kInitUnknownFailure =
    "Caught unknown exception in CTCPSession::InitInstance() - terminating";
inline constexpr const char* kRunUnknownFailure =
    "Caught unknown exception in CTCPSession::Run() - terminating";

}  // namespace kelvane::machine_texts
