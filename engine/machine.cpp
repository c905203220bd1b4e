/*
 * Tracks what one client address has open and books its traffic and time to the user account.
 * Sessions enter through AddSession, are checked by OnTick and leave through EndSession or
 * EndAllSessions, which settle the byte counters before they run the end work. Work on the
 * sessions happens under the machine's lock, and the account lock is taken inside it. The same
 * thread can enter the machine's lock again, because a session may end itself during its own
 * time-out check.
 */
#include "engine/machine.h"

#include <chrono>
#include <mutex>

#include "engine/kelvane_engine.h"
#include "engine/session.h"
#include "foundation/archive.h"
#include "platform/clock.h"
#include "policy/user.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CMachine, CLockableObject, 1)

namespace {

// Wall-clock time cut to whole seconds, so that login times fit the 32-bit archive field.
DWORD NowSeconds() {
    const auto since = CurrentClock().WallTime().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// The engine is not part of the archive form, so a machine created for loading stays tied to
// theEngine while Serialize replaces its address and login time.
CMachine::CMachine() : CMachine(std::string(), theEngine) {}

CMachine::CMachine(std::string address, CKelvaneEngine& engine)
    : m_Address(std::move(address)), m_LoginTime(NowSeconds()), m_Engine(&engine) {}

CMachine::~CMachine() {
    EndAllSessions(kEndMachineDeleted);
    // Reported when the account is not found: the online time is announced only if it could also
    // be booked to a user.
    std::string seconds = "0";
    try {
        CGroupMemberDatabase& accounts = m_Engine->UserDatabase();
        std::lock_guard lock(accounts);
        if (auto* user = accounts.FindAs<CUser>(m_UserName)) {
            const DWORD online = GetOnlineSeconds();
            user->m_TimeOnLine += online;
            seconds = std::to_string(online);
        }
        m_Engine->Framework().Events().NotifyMachineRemoved(m_Address, seconds);
    } catch (...) {
        // A destructor lets nothing out; the machine goes all the same.
    }
}

// The order of the calls is the format, so both branches must change together. Sessions, the
// engine pointer and the tick flag are not stored.
void CMachine::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    if (ar.IsStoring()) {
        ar.WriteString(m_Address);
        ar.WriteString(m_UserName);
        ar.WriteString(m_ClientLoginName);
        ar.WriteDWORD(m_LogonLevel);
        ar.WriteDWORD(m_LoginTime);
        ar.WriteDWORD(m_IsDHCPClient);
        ar.WriteString(m_NetBIOSName);
        ar.WriteString(m_MACAddress);
        ar.WriteString(m_DNSName);
    } else {
        m_Address = ar.ReadString();
        m_UserName = ar.ReadString();
        m_ClientLoginName = ar.ReadString();
        m_LogonLevel = ar.ReadDWORD();
        m_LoginTime = ar.ReadDWORD();
        m_IsDHCPClient = ar.ReadDWORD();
        m_NetBIOSName = ar.ReadString();
        m_MACAddress = ar.ReadString();
        m_DNSName = ar.ReadString();
    }
}

// Copies all the values under one lock, so that they belong to the same moment. Their order must
// match the members of MachineSessionInfo.
MachineSessionInfo CMachine::GetSessionInfo() const {
    std::lock_guard lock(*this);
    return {m_UserName, m_LogonLevel, m_IsDHCPClient, m_NetBIOSName, m_MACAddress, m_ClientLoginName};
}

// Prefers the NetBIOS name, then the DNS name. With both empty, the address is the fallback.
std::string CMachine::GetDisplayName() const {
    std::lock_guard lock(*this);
    if (!m_NetBIOSName.empty()) {
        return m_NetBIOSName;
    }
    if (!m_DNSName.empty()) {
        return m_DNSName;
    }
    return m_Address;
}

void CMachine::AddSession(CSession& session) {
    std::lock_guard lock(*this);
    m_Sessions[session.GetId()] = &session;
}

SessionMachineTable* CMachine::GetTable() {
    return &m_Engine->Machines();
}

// Only forgets the pointer: no counters are settled, no event is sent, no end work runs, and an
// emptied machine stays in the table. EndSession does the full job.
void CMachine::RemoveSession(DWORD sessionId) {
    std::lock_guard lock(*this);
    m_Sessions.erase(sessionId);
}

// The lock is released on return, so the caller must have its own reason why the session stays
// alive while the pointer is used.
CSession* CMachine::FindSession(DWORD sessionId) const {
    std::lock_guard lock(*this);
    const auto found = m_Sessions.find(sessionId);
    return found == m_Sessions.end() ? nullptr : found->second;
}

bool CMachine::HasSessions() const {
    std::lock_guard lock(*this);
    return !m_Sessions.empty();
}

std::vector<DWORD> CMachine::GetSessionIds() const {
    std::lock_guard lock(*this);
    std::vector<DWORD> ids;
    for (const auto& [id, session] : m_Sessions) {
        ids.push_back(id);
    }
    return ids;
}

// Both callers hold the account lock, which keeps the additions whole. The counters are not reset
// here, so a session must be settled once only. The event goes out even without a user.
void CMachine::SettleSession(CSession& session, CUser* user) {
    const SessionByteCounts counts{session.GetClientBytesSent(), session.GetClientBytesReceived(),
                                   session.GetServerBytesSent(), session.GetServerBytesReceived()};
    if (user != nullptr) {
        user->m_ClientSendTraffic += counts.clientSent;
        user->m_ClientRecvTraffic += counts.clientReceived;
        user->m_NonClientSendTraffic += counts.serverSent;
        user->m_NonClientRecvTraffic += counts.serverReceived;
    }
    m_Engine->Framework().Events().NotifySessionEnded(m_Address, session.GetId(), counts);
}

void CMachine::EndSession(DWORD sessionId, DWORD code) {
    // Copied first: once the machine's lock is released another thread may delete the machine, so
    // nothing below that point reads a member.
    const std::string address = m_Address;
    CKelvaneEngine& engine = *m_Engine;
    {
        std::lock_guard lock(*this);
        const auto found = m_Sessions.find(sessionId);
        if (found != m_Sessions.end()) {
            CSession& session = *found->second;
            try {
                // The account lock ends with this try block, before the session's end work runs.
                CGroupMemberDatabase& accounts = engine.UserDatabase();
                std::lock_guard accountsLock(accounts);
                SettleSession(session, accounts.FindAs<CUser>(m_UserName));
            } catch (...) {
                // The counters are lost; the session still ends.
            }
            // Erased before the end work, so a second call with the same Id finds nothing and
            // cannot run that work twice. The reference stays valid because it refers to the
            // session, not to the map entry.
            m_Sessions.erase(found);
            try {
                // The session may be deleted by its own thread as soon as its end work has run.
                session.OnTerminate(code);
            } catch (...) {
            }
        }
    }
    // Runs after the machine's lock is released, because the table's lock comes before a
    // machine's; the other order could deadlock. An unknown session Id also gets here.
    engine.RemoveMachineIfIdle(address);
}

void CMachine::EndAllSessions(DWORD code) {
    std::lock_guard lock(*this);
    try {
        CGroupMemberDatabase& accounts = m_Engine->UserDatabase();
        std::lock_guard accountsLock(accounts);
        // One lookup serves the whole walk, as every session of the machine is booked to the same
        // user.
        CUser* user = accounts.FindAs<CUser>(m_UserName);
        for (auto& [id, session] : m_Sessions) {
            // A session claimed elsewhere is still in the map, so its end work has not run: its
            // claimant finds the machine gone and leaves the work to this walk.
            const DWORD sessionCode = session->ClaimTermination(code) ? code : session->GetClaimedEndCode();
            SettleSession(*session, user);
            session->OnTerminate(sessionCode);
        }
    } catch (...) {
        // The map is emptied all the same.
    }
    m_Sessions.clear();
}

void CMachine::OnTick() {
    std::lock_guard lock(*this);
    // Walk a copy: a session that ends in its check leaves the map while the walk goes on. The
    // sessions of the copy stay alive: ending one elsewhere needs this machine's lock.
    const std::map<DWORD, CSession*> sessions = m_Sessions;
    // Set and cleared within one hold of the lock, so other threads wait in IsTicking and then
    // read false. Only calls made from inside the walk see true.
    m_Ticking = true;
    for (const auto& [id, session] : sessions) {
        // With sessions 4, 7 and 9, a check of 4 that also ends 7 leaves 7 in the copy. This test
        // skips it.
        if (m_Sessions.find(id) == m_Sessions.end()) {
            continue;
        }
        try {
            session->CheckTimeouts();
        } catch (...) {
            m_Sessions.erase(id);
        }
    }
    m_Ticking = false;
}

bool CMachine::IsTicking() const {
    std::lock_guard lock(*this);
    return m_Ticking;
}

void CMachine::SetLogonLevel(DWORD level, bool notify) {
    std::lock_guard lock(*this);
    m_LogonLevel = level;
    // The new level is stored before the announcement, which is sent with the machine's lock still
    // held, in the order machine, then subscriber list.
    if (notify) {
        m_Engine->Framework().Events().NotifyMachineChanged(m_Address);
    }
}

DWORD CMachine::GetLogonLevel() const {
    std::lock_guard lock(*this);
    return m_LogonLevel;
}

std::string CMachine::GetUserName() const {
    std::lock_guard lock(*this);
    return m_UserName;
}

void CMachine::SetUserName(const std::string& name) {
    std::lock_guard lock(*this);
    m_UserName = name;
}

void CMachine::SetDNSName(const std::string& name) {
    std::lock_guard lock(*this);
    m_DNSName = name;
}

std::string CMachine::GetDNSName() const {
    std::lock_guard lock(*this);
    return m_DNSName;
}

// Difference of two whole-second values: a login at 1000 and a call at 1090 give 90.
DWORD CMachine::GetOnlineSeconds() const {
    return NowSeconds() - m_LoginTime;
}

}  // namespace kelvane
