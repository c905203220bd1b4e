#pragma once
// CMachine: one client address as the gateway sees it: the user that the machine counts as, its
// security level, its names, when it came and the sessions it has open. The engine's machine table
// (machine_map.h) owns the machines; a machine does not own its sessions (each belongs to its
// transport: a TCP session to its thread, a datagram session to its service).
//
// Life: made by the admission of the first session from its address, removed with its last session,
// by the deletion of its user, by a failing tick or at engine stop. Its destructor ends the sessions
// it still has (end code 0xFFFFFFFF), books its time on line to its user and announces event 73.
//
// Archive form (for the administration client): Address, UserName, ClientLoginName (strings),
// LogonLevel, LoginTime (seconds since 1970), IsDHCPClient (32-bit each), NetBIOSName, MACAddress,
// DNSName (strings). Loading reads the same order. Throws CArchiveException.
//
// Threads: the machine's lock (the lockable object's) guards its sessions and its fields; every
// accessor takes it. Lock orders: the machine table, then a machine; a machine, then the account
// database; a machine, then the subscriber list.

#include <map>
#include <string>
#include <vector>

#include "engine/session_machine.h"
#include "foundation/lockable_object.h"
#include "platform/win_types.h"

namespace kelvane {

class CKelvaneEngine;
class CUser;

class CMachine : public CLockableObject, public SessionMachine {
    KELVANE_DECLARE_DYNCREATE(CMachine)

  public:
    // The end code of the sessions that a deleted machine takes with it.
    static constexpr DWORD kEndMachineDeleted = 0xFFFFFFFF;

    // For loading by class name: a machine of the process's engine with no address.
    CMachine();
    // `engine` (not owned) must outlive the machine.
    CMachine(std::string address, CKelvaneEngine& engine);
    ~CMachine() override;

    void Serialize(CArchive& ar) override;

    // SessionMachine.
    MachineSessionInfo GetSessionInfo() const override;
    std::string GetAddress() const override { return m_Address; }
    std::string GetDisplayName() const override;
    // Stores the session under its Id, replacing an entry of that Id.
    void AddSession(CSession& session) override;
    // The engine's machine table.
    SessionMachineTable* GetTable() override;
    // Moves the session's counters to the user, removes it, announces event 76 and runs its end work
    // with `code`; then the machine goes when it has no sessions left. Never touches the machine after
    // another thread may have deleted it. Exceptions of the end work are caught.
    void EndSession(DWORD sessionId, DWORD code) override;

    void RemoveSession(DWORD sessionId);
    // The session or null.
    CSession* FindSession(DWORD sessionId) const;
    bool HasSessions() const;
    // The sessions' Ids, in their order.
    std::vector<DWORD> GetSessionIds() const;
    // Ends every session: counters to the user, event 76 and the end work for each; then the map is
    // empty. A session that another thread has begun to end (and that waits for the machine table to
    // reach this machine) ends here with the code that thread gave; the others with `code`.
    void EndAllSessions(DWORD code);
    // The engine's tick: every session checks its time-outs. A session whose check throws is
    // forgotten. While the tick walks, the end of the last session leaves the machine in place; the
    // engine removes empty machines after the walk.
    void OnTick();
    // True while OnTick walks the sessions.
    bool IsTicking() const;

    // Sets LogonLevel; with `notify`, announces event 72.
    void SetLogonLevel(DWORD level, bool notify);
    DWORD GetLogonLevel() const;
    std::string GetUserName() const;
    void SetUserName(const std::string& name);
    void SetDNSName(const std::string& name);
    std::string GetDNSName() const;
    // Seconds since LoginTime.
    DWORD GetOnlineSeconds() const;

    // Fields, guarded by the machine's lock.
    std::string m_Address;
    std::string m_UserName = "Guest";
    std::string m_ClientLoginName;
    DWORD m_LogonLevel = 0;
    DWORD m_LoginTime = 0;
    DWORD m_IsDHCPClient = 0;
    std::string m_NetBIOSName;
    std::string m_DNSName;
    std::string m_MACAddress;

  private:
    // Adds the session's four counters to `user` (null: dropped) and announces event 76.
    void SettleSession(CSession& session, CUser* user);

    CKelvaneEngine* m_Engine;               // not owned
    std::map<DWORD, CSession*> m_Sessions;  // not owned
    bool m_Ticking = false;
};

}  // namespace kelvane
