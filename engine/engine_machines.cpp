// The engine's machine table: admission of sessions, the choice of a machine's user, the tick, the
// removal of machines, and the account operations that touch machines.

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/tcp_session.h"
#include "foundation/address_helpers.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"
#include "policy/assumed_user.h"
#include "policy/group.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

std::string ChallengeAnswer(const std::string& challenge, const std::string& password) {
    CMD5 md5;
    const std::string text = challenge + password;
    std::uint8_t digest[CMD5::kDigestSize];
    md5.DigestString(text.c_str(), digest);
    std::string hex;
    BytesToHex(hex, digest, sizeof digest);
    return hex;
}

// The name that a TCP session's socket already knows for its client; the look-up of one not yet
// known goes on in the background and reaches the session as its look-up message.
void TakeKnownName(CMachine& machine, CSession& session, const std::string& address) {
    auto* tcp = dynamic_cast<CTCPSession*>(&session);
    if (tcp == nullptr) {
        return;
    }
    std::string name;
    if (tcp->ClientSocket().ReverseLookup(StringToHostAddress(address), name)) {
        machine.SetDNSName(name);
    }
}

}  // namespace

bool CKelvaneEngine::AllocateMachine(CSession& session) {
    const std::string address = session.GetClientAddress();
    bool added = false;
    {
        std::lock_guard lock(m_Machines);
        if (m_AdmissionClosed) {
            // The engine is stopping: a session admitted now would outlive its service.
            session.Terminate(kEndRefused);
            return false;
        }
        try {
            if (CMachine* machine = m_Machines.Lookup(address)) {
                session.AttachToMachine(*machine);
                return true;
            }
            auto made = std::make_unique<CMachine>(address, *this);
            CMachine& machine = *made;
            m_Machines.Add(std::move(made));
            added = true;
            AssignMachineUser(machine, address);
            session.AttachToMachine(machine);
            TakeKnownName(machine, session, address);
        } catch (...) {
            session.LogService(kServiceLogDebug, "%s", texts::kAllocateFailed);
            // Through Terminate, so that the session ends once: an attached session leaves its
            // machine, and a machine left without sessions goes.
            session.Terminate(3);
            RemoveMachineIfIdle(address);
            return false;
        }
    }
    if (added) {
        Framework().Events().NotifyMachineAdded(address);
    }
    return true;
}

void CKelvaneEngine::AssignMachineUser(CMachine& machine, const std::string& address) {
    const LeaseRef found = m_Leases.FindLeaseByAddress(address);
    const CDHCPLease lease = found ? m_Leases.Snapshot(*found) : CDHCPLease();
    std::string netBIOSName;
    {
        std::lock_guard lock(machine);
        if (found && !lease.IsExpired()) {
            machine.m_IsDHCPClient = 1;
            machine.m_NetBIOSName = lease.m_ComputerName;
            machine.m_MACAddress = lease.m_MACAddress;
        }
        // A client on one of the gateway's own addresses is the gateway itself (once its name is
        // known). Compared as a number: the address is dotted, so nothing is looked up.
        if (const std::string& gateway = m_SysInfo.m_ComputerName;
            !gateway.empty() && IsOwnHostAddress(StringToHostAddress(address))) {
            machine.m_NetBIOSName = gateway;
        }
        netBIOSName = machine.m_NetBIOSName;
    }
    const std::string user = FindAssumedUser(netBIOSName, address, m_Assumptions, m_Locations);
    if (user.empty()) {
        machine.SetUserName(texts::kGuest);
        machine.SetLogonLevel(0, true);
        return;
    }
    machine.SetUserName(user);
    machine.SetLogonLevel(1, true);
    if (user == texts::kGuest) {
        machine.SetLogonLevel(0, true);
    }
}

void CKelvaneEngine::RemoveMachine(const std::string& address) {
    std::lock_guard lock(m_Machines);
    // Deleted under the table's lock, after it has left the table.
    std::unique_ptr<CMachine> machine = m_Machines.Remove(address);
}

void CKelvaneEngine::RemoveMachineIfIdle(const std::string& address) {
    std::lock_guard lock(m_Machines);
    // Looked up again by address: the caller's machine may be gone already (two last sessions ending
    // at once), and then another session may have made a new one.
    CMachine* machine = m_Machines.Lookup(address);
    if (machine == nullptr) {
        return;
    }
    {
        std::lock_guard machineLock(*machine);
        if (machine->HasSessions() || machine->IsTicking()) {
            return;
        }
    }
    RemoveMachine(address);
}

CFilterComponent* CKelvaneEngine::FindUserOrGroup(const std::string& name, bool wantGroup) {
    std::lock_guard lock(m_UserDatabase);
    auto* account = m_UserDatabase.FindAs<CFilterComponent>(name);
    if (account == nullptr) {
        return nullptr;
    }
    const bool isGroup = dynamic_cast<CGroup*>(account) != nullptr;
    const bool isUser = dynamic_cast<CUser*>(account) != nullptr;
    return (wantGroup ? isGroup : isUser) ? account : nullptr;
}

void CKelvaneEngine::DeleteUser(const std::string& name) {
    // RemoveAccount takes the database's lock itself, and then the locations' (never nested).
    if (FindUserOrGroup(name, false) == nullptr || !RemoveAccount(name)) {
        return;
    }
    std::lock_guard lock(m_Machines);
    for (auto& [address, element] : m_Machines.GetElements()) {
        if (static_cast<CMachine&>(*element).GetUserName() == name) {
            const std::string found = address;
            RemoveMachine(found);
            return;
        }
    }
}

bool CKelvaneEngine::DeleteGroup(const std::string& name) {
    return RemoveAccount(name);
}

bool CKelvaneEngine::AuthenticateUser(CSession& session, const std::string& name, const std::string& secret,
                                      const std::string& challenge, bool useChallenge) {
    if (session.GetRequiredLevel() > 1 && !useChallenge) {
        return false;
    }
    std::string password;
    {
        std::lock_guard lock(m_UserDatabase);
        const auto* user = m_UserDatabase.FindAs<CUser>(name);
        if (user == nullptr || !user->CanLogOn()) {
            return false;
        }
        password = user->m_Password;
    }
    // Through the table: the machine may have been deleted since the session joined it.
    std::lock_guard machinesLock(m_Machines);
    CMachine* machine = m_Machines.FindMachineOf(session);
    if (useChallenge) {
        if (challenge.empty() || !EqualInConstantTime(ChallengeAnswer(challenge, password), secret)) {
            return false;
        }
        if (machine != nullptr) {
            std::lock_guard lock(*machine);
            machine->SetUserName(name);
            machine->SetLogonLevel(2, true);
        }
        session.m_UserName = name;
        session.SetLogonLevel(2);
        return true;
    }
    if (!EqualInConstantTime(password, secret)) {
        return false;
    }
    if (machine != nullptr) {
        std::lock_guard lock(*machine);
        if (machine->m_LogonLevel == 0) {
            machine->SetUserName(name);
            machine->SetLogonLevel(1, true);
            session.m_UserName = name;
            session.SetLogonLevel(1);
        }
    }
    return true;
}

void CKelvaneEngine::TickMachines() {
    std::lock_guard lock(m_Machines);
    std::vector<CMachine*> machines;
    for (auto& [address, element] : m_Machines.GetElements()) {
        machines.push_back(static_cast<CMachine*>(element.get()));
    }
    std::vector<std::string> leaving;
    for (CMachine* machine : machines) {
        try {
            machine->OnTick();
            if (!machine->HasSessions()) {
                leaving.push_back(machine->m_Address);
            }
        } catch (...) {
            leaving.push_back(machine->m_Address);
        }
    }
    // After the walk, so that no machine goes while it is being walked.
    for (const std::string& address : leaving) {
        RemoveMachine(address);
    }
}

void CKelvaneEngine::DeleteMachines() {
    m_Machines.DeleteAll();
}

void CKelvaneEngine::EndAllSessions() {
    std::lock_guard lock(m_Machines);
    m_AdmissionClosed = true;
    m_Machines.DeleteAll();
}

}  // namespace kelvane
