#pragma once
// The dial-up layer: the seven calls of the dial-up library that the dialer loads by name, with the
// records and numbers it expects of them, over phonebook entries kept in the registry store.
//
// Phonebook: each subkey of HKEY_LOCAL_MACHINE "SYSTEM\RAS\Phonebook" is one entry, named by the
// subkey. Without that key the layer counts as not installed (LoadRasModule answers null). An entry
// is one of two kinds:
//   - a command entry: "DialCommand" and "HangUpCommand" (REG_SZ, a program and its arguments
//     separated by blanks, run without a shell; see child_command.h) and "Interface" (REG_SZ), the
//     Linux interface whose IPv4 address makes the connection up. The dial command runs with the
//     user name, password and domain of the dial in the environment (never on its command line),
//     bounded by the command time-out; the connection is up once the interface has an address, and
//     goes down when it loses it. Its device is of type "null", named after the interface.
//   - a simulated modem: "Simulated" 1, "ConnectMs" (the whole walk, default 1000), "FailError" (an
//     error the walk ends with instead of connecting, default 0) and "Address" (the projected
//     address, default "10.0.0.1"). Its device is a "modem" named "Simulated modem". For the
//     dialer's failure paths: "StartError" (the dial answers it at once, yet makes a handle to hang
//     up), "DropMs" (the line drops by itself that long after the dial started: during the walk the
//     state 8193 is entered and notified, afterwards status reads answer 8193) and "HangUpError"
//     (read at each hang-up: the hang-up answers it and leaves the connection up).
//     "UpAtStart" 1 makes the modem's line up, without a dial, whenever the layer is loaded and no
//     connection holds the entry (a connection the engine finds at its start).
//
// Rules the callers rely on:
//   1. Connection handles are never 0 and never reused within the process; a hung-up handle answers
//      6 (invalid handle) to every call.
//   2. An asynchronous dial returns at once; its notifications (each state as it is entered, and
//      the error that ends a failed dial) arrive on a thread of the layer, one connection's in order.
//      The notifier must not hang up its own connection from inside the call.
//   3. Records carry their size field; a record whose size field is not the one named here is
//      refused with 632. Lists answer 603 with the bytes needed when their buffer is too small.
//   4. Every call may be made from any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

using HRASCONN = DWORD;

// Answers of the calls.
inline constexpr DWORD RAS_ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD RAS_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD RAS_ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD RAS_PENDING = 600;
inline constexpr DWORD RAS_ERROR_BUFFER_TOO_SMALL = 603;
inline constexpr DWORD RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr DWORD RAS_ERROR_INVALID_SIZE = 632;
inline constexpr DWORD RAS_ERROR_FROM_DEVICE = 651;
inline constexpr DWORD RAS_ERROR_NO_ANSWER = 678;
inline constexpr DWORD RAS_ERROR_PROTOCOL_NOT_CONFIGURED = 731;
inline constexpr DWORD RAS_ERROR_PPP_TIMEOUT = 718;

// Connection states.
enum RASCONNSTATE : DWORD {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticate = 5,
    RASCS_AuthNotify = 6,
    RASCS_AuthRetry = 7,
    RASCS_AuthCallback = 8,
    RASCS_AuthChangePassword = 9,
    RASCS_AuthProject = 10,
    RASCS_AuthLinkSpeed = 11,
    RASCS_AuthAck = 12,
    RASCS_ReAuthenticate = 13,
    RASCS_Connected = 8192,
    RASCS_Disconnected = 8193,
};

// The projection of RasGetProjectionInfo: IP over PPP.
inline constexpr DWORD RASP_PppIp = 0x8021;
// Options of the dial extensions: prefix and suffix, speaker and compression set explicitly.
inline constexpr DWORD RASEO_DialerOptions = 0x3C1;

struct RASENTRYNAME {
    static constexpr DWORD kSize = 264;
    DWORD dwSize = kSize;
    std::string szEntryName;
};

struct RASCONN {
    static constexpr DWORD kSize = 412;
    DWORD dwSize = kSize;
    HRASCONN hrasconn = 0;
    std::string szEntryName;
    std::string szDeviceType;
    std::string szDeviceName;
};

struct RASCONNSTATUS {
    static constexpr DWORD kSize = 160;
    DWORD dwSize = kSize;
    RASCONNSTATE rasconnstate = RASCS_OpenPort;
    DWORD dwError = 0;
    std::string szDeviceType;
    std::string szDeviceName;
};

struct RASPPPIP {
    static constexpr DWORD kSize = 40;
    DWORD dwSize = kSize;
    DWORD dwError = 0;
    std::string szIpAddress;
};

struct RASDIALPARAMS {
    static constexpr DWORD kSize = 1052;
    DWORD dwSize = kSize;
    std::string szEntryName;
    std::string szPhoneNumber;
    std::string szCallbackNumber;
    std::string szUserName;
    std::string szPassword;
    std::string szDomain;
};

struct RASDIALEXTENSIONS {
    static constexpr DWORD kSize = 16;
    DWORD dwSize = kSize;
    DWORD dwfOptions = 0;
};

// An asynchronous dial's notifier: the connection, the state entered, and the error that ends the
// dial (0 while it goes on).
using RasDialNotifier = std::function<void(HRASCONN connection, RASCONNSTATE state, DWORD error)>;

// The loaded library: which of its entry points exist by name.
class RasModule {
  public:
    // True for the seven calls below ("RasDialA" ...).
    bool HasProc(const std::string& name) const;
};

// Null when `name` is not the dial-up library ("RASAPI32", any letter case) or the layer is not
// installed.
std::unique_ptr<RasModule> LoadRasModule(const std::string& name);

// Dials the entry of `params`. With a notifier the dial goes on asynchronously; without one the call
// blocks until the connection is up or the dial failed and answers that error. `*connection` takes
// the handle whenever one was made, also for a failed dial (hang it up). 623 for an unknown entry.
DWORD RasDial(const RASDIALEXTENSIONS* extensions, const RASDIALPARAMS& params, RasDialNotifier notifier,
              HRASCONN* connection);
// Fills `buffer` (its size records, the first's size field set) with the active connections.
DWORD RasEnumConnections(std::vector<RASCONN>& buffer, DWORD* bytes, DWORD* connections);
// Fills `buffer` with the phonebook's entry names, in the registry's order.
DWORD RasEnumEntries(std::vector<RASENTRYNAME>& buffer, DWORD* bytes, DWORD* entries);
DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status);
// The text of `error`, cut to `bufferSize` - 1 bytes; 87 for a number the layer does not know.
DWORD RasGetErrorString(DWORD error, std::string* text, DWORD bufferSize);
// Ends the connection: a dial under way stops, a command entry's hang-up command runs; the handle
// is invalid when the call returns.
DWORD RasHangUp(HRASCONN connection);
// RASP_PppIp of a connected connection.
DWORD RasGetProjectionInfo(HRASCONN connection, DWORD projection, RASPPPIP* info, DWORD* size);

// The longest a dial or hang-up command may run (the dialer's dial time-out); 120000 until set.
void RasSetCommandTimeout(DWORD timeoutMs);

}  // namespace kelvane
