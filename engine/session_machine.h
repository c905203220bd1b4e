#pragma once
// SessionMachine: what a session needs of its client machine. The machine table's machine
// implements it; the machine outlives its sessions.
//
// Threads: GetSessionInfo and AddSession are called under the machine table's lock (admission);
// EndSession from whichever thread ends the session.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

class CSession;

// The machine's values that a session copies when it joins it.
struct MachineSessionInfo {
    std::string userName;
    DWORD logonLevel = 0;
    DWORD isDHCPClient = 0;
    std::string netBIOSName;
    std::string macAddress;
    std::string clientLoginName;
};

class SessionMachine {
  public:
    virtual ~SessionMachine() = default;

    virtual MachineSessionInfo GetSessionInfo() const = 0;
    // The machine's address as dotted text.
    virtual std::string GetAddress() const = 0;
    // NetBIOS name, else DNS name, else address.
    virtual std::string GetDisplayName() const = 0;
    // Enters the session among the machine's sessions.
    virtual void AddSession(CSession& session) = 0;
    // Ends the session of that Id: adds its counters to the user, announces event 76 and calls the
    // session's OnTerminate with `code`.
    virtual void EndSession(DWORD sessionId, DWORD code) = 0;
};

}  // namespace kelvane
