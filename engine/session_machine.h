#pragma once
// SessionMachine: what a session needs of its client machine. The machine table's machine
// implements it. A machine that belongs to a table may be deleted by another thread at any time (the
// engine's stop, a failing tick, the deletion of its user), so a session keeps its table, which
// outlives every machine, and reaches its machine again through the table, under the table's lock.
//
// Threads: GetSessionInfo, GetTable and AddSession are called under the machine table's lock
// (admission); EndSession from whichever thread ends the session.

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

class SessionMachine;

// The owner of machines, which outlives them all.
class SessionMachineTable {
  public:
    virtual ~SessionMachineTable() = default;

    // Under the table's lock: ends the session `sessionId` in the machine at `address` when that
    // machine is still in the table and still has the session; otherwise the session's end work has
    // been done already by whoever deleted its machine, and nothing happens.
    virtual void EndSession(const std::string& address, DWORD sessionId, DWORD code) = 0;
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
    // The table that owns the machine; null for a machine that outlives its sessions by itself.
    virtual SessionMachineTable* GetTable() { return nullptr; }
    // Ends the session of that Id: adds its counters to the user, announces event 76 and calls the
    // session's OnTerminate with `code`.
    virtual void EndSession(DWORD sessionId, DWORD code) = 0;
};

}  // namespace kelvane
