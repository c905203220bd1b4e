/*
 * Answers the requests of services and sessions by passing them to the engine, and adds locking
 * where a machine, session or service must stay in place while it is used. Machines are reached
 * under the machine table's lock, with a machine's own lock taken after it; services are reached
 * under the lock of m_Services. Services enter through LoadServices, are started by StartServices
 * or, after that, by the load itself, and leave through RetireService or ShutDownServices. A
 * retired service is shut down at once but kept in m_Retired until ShutDownServices frees it.
 */
#include "engine/engine_framework.h"

#include <mutex>

#include "engine/dial_up_manager.h"
#include "engine/kelvane_engine.h"
#include "engine/machine.h"
#include "engine/machine_map.h"
#include "engine/session.h"
#include "engine/tcp_service.h"
#include "foundation/archive.h"
#include "platform/service_dispatcher.h"

namespace kelvane {

bool CEngineFramework::IsDebugLogEnabled() const {
    return m_Engine.IsDebugLogEnabled();
}

std::shared_ptr<AppendFile> CEngineFramework::DebugLogFile() const {
    return m_Engine.DebugLogFile();
}

ConsumerOptions CEngineFramework::GetConsumerOptions() const {
    return m_Engine.GetConsumerOptions();
}

void CEngineFramework::SetConsumerOptions(const ConsumerOptions& options) {
    m_Engine.SetConsumerOptions(options);
}

void CEngineFramework::OpenDebugLog() {
    m_Engine.OpenDebugLog();
}

CGroupMemberDatabase& CEngineFramework::GetAccountDatabase() {
    return m_Engine.UserDatabase();
}

CRight* CEngineFramework::GetDefaultRight(DWORD rightType) {
    return m_Engine.Rights().GetDefaultRight(rightType);
}

CRight* CEngineFramework::GetEngineRight(DWORD rightType) {
    return m_Engine.Rights().GetRight(rightType);
}

// Returns copies made under the map's lock, so the caller can go through them without holding it.
// Elements that are not a CInterface are left out.
std::vector<CInterface> CEngineFramework::GetInterfaceTable() const {
    std::vector<CInterface> table;
    CLockableMap& interfaces = m_Engine.SysInfo().m_Interfaces;
    std::lock_guard lock(interfaces);
    for (const auto& [name, element] : interfaces.GetElements()) {
        if (const auto* entry = dynamic_cast<const CInterface*>(element.get())) {
            table.push_back(*entry);
        }
    }
    return table;
}

bool CEngineFramework::GetConnectionAddress(const std::string& entry, std::string& address) const {
    return TheDialUpManager().GetConnectionAddress(entry, address);
}

bool CEngineFramework::ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs,
                                      WORD port) {
    // Adding 999 before the division rounds up: 1 ms becomes 1 second, 1000 stays 1 and 1001
    // becomes 2, so a short wait does not shrink to zero. A wait of 0 stays 0.
    return m_Engine.ProbeReachable(fromAddress, toAddress, (waitMs + 999) / 1000, port);
}

bool CEngineFramework::AdmitSession(CSession& session) {
    return m_Engine.AllocateMachine(session);
}

// An address with no machine is ignored. The table's lock is held to the end, which keeps the
// machine in place even after its own lock is released.
void CEngineFramework::LogOnMachine(const std::string& address, const MachineLogOn& logOn) {
    std::lock_guard tableLock(m_Engine.Machines());
    CMachine* machine = m_Engine.Machines().Lookup(address);
    if (machine == nullptr) {
        return;
    }
    {
        std::lock_guard machineLock(*machine);
        // The user name follows the latest log-on, while the two names below are filled in only
        // while empty: the first non-empty value stays, and a later log-on does not replace it.
        machine->m_UserName = logOn.userName;
        if (machine->m_ClientLoginName.empty()) {
            machine->m_ClientLoginName = logOn.clientLoginName;
        }
        if (machine->m_NetBIOSName.empty()) {
            machine->m_NetBIOSName = logOn.netBIOSName;
        }
    }
    // Called after the inner block has released the machine's lock, with the table's lock still
    // held.
    machine->SetLogonLevel(2, true);
}

// As in LogOnMachine, the table's lock covers both the lookup and the change, and an unknown
// address does nothing.
void CEngineFramework::SetMachineLogonLevel(const std::string& address, DWORD level) {
    std::lock_guard tableLock(m_Engine.Machines());
    if (CMachine* machine = m_Engine.Machines().Lookup(address); machine != nullptr) {
        machine->SetLogonLevel(level, true);
    }
}

// The answer holds for the moment of the call; machines may come or go as soon as the lock is
// released.
bool CEngineFramework::HasClientMachines() {
    CMachineMap& machines = m_Engine.Machines();
    std::lock_guard lock(machines);
    return machines.GetCount() != 0;
}

void CEngineFramework::RemoveMachine(const std::string& address) {
    m_Engine.RemoveMachine(address);
}

void CEngineFramework::EndMachineSession(const std::string& address, DWORD sessionId, DWORD code) {
    // The table's lock stays held (it is recursive), so the machine cannot go meanwhile; EndSession
    // may remove it under that same lock.
    std::lock_guard tableLock(m_Engine.Machines());
    if (CMachine* machine = m_Engine.Machines().Lookup(address); machine != nullptr) {
        machine->EndSession(sessionId, code);
    }
}

void CEngineFramework::WriteSystemInfo(CArchive& ar) {
    m_Engine.SysInfo().Serialize(ar);
}

// False means that the address has no machine and that nothing was written to `ar`. The table's
// lock is held while the machine is written, so it cannot be removed halfway through.
bool CEngineFramework::WriteMachine(const std::string& address, CArchive& ar) {
    std::lock_guard tableLock(m_Engine.Machines());
    CMachine* machine = m_Engine.Machines().Lookup(address);
    if (machine == nullptr) {
        return false;
    }
    machine->Serialize(ar);
    return true;
}

// False stands for an unknown machine as well as for an unknown session on a known one; in both
// cases `ar` is untouched.
bool CEngineFramework::WriteSession(const std::string& address, DWORD sessionId, CArchive& ar) {
    std::lock_guard tableLock(m_Engine.Machines());
    CMachine* machine = m_Engine.Machines().Lookup(address);
    if (machine == nullptr) {
        return false;
    }
    // Under the machine's lock the session cannot leave it, so it cannot be deleted meanwhile.
    std::lock_guard machineLock(*machine);
    CSession* session = machine->FindSession(sessionId);
    if (session == nullptr) {
        return false;
    }
    session->Serialize(ar);
    return true;
}

// `name` is the manager's key for the service. The lock lasts until the service is written, since
// LoadServices may otherwise take it out of the manager meanwhile.
bool CEngineFramework::WriteService(const std::string& name, CArchive& ar) {
    std::lock_guard lock(m_Services);
    const auto found = m_Services.GetElements().find(name);
    if (found == m_Services.GetElements().end()) {
        return false;
    }
    found->second->Serialize(ar);
    return true;
}

void CEngineFramework::RequestStop() {
    RaiseStopControl();
}

DWORD CEngineFramework::ResolveHost(const std::string& host) {
    return m_Engine.ResolveHost(host);
}

DWORD CEngineFramework::ResolveHostOrThrow(const std::string& host) {
    return m_Engine.ResolveHostOrThrow(host);
}

bool CEngineFramework::Ping(DWORD address) {
    return m_Engine.Ping(address);
}

void CEngineFramework::CheckDialOnDemand(DialingSession& session) {
    m_Engine.CheckDialOnDemand(session);
}

bool CEngineFramework::IsOwnAddress(const std::string& name) {
    return m_Engine.IsOwnAddress(name);
}

bool CEngineFramework::IsOwnHostAddress(DWORD address) {
    return m_Engine.IsOwnHostAddress(address);
}

// No manager lock is taken here for the returned pointer. WithOwnServiceAt makes the same lookup
// and keeps the lock while the service is used.
CService* CEngineFramework::FindOwnServiceAt(DWORD address, DWORD port) {
    return m_Engine.FindOwnServiceAt(address, port);
}

bool CEngineFramework::ChooseInterface(const std::string& host, WORD port, std::string& localAddress,
                                       DWORD kindMask) {
    return m_Engine.ChooseInterface(host, port, localAddress, kindMask);
}

std::string CEngineFramework::GetComputerName() {
    return m_Engine.SysInfo().m_ComputerName;
}

// On false `lease` is left as it was. On success it receives a snapshot taken by the lease table,
// not a reference to the shared lease, so later changes to the table's lease do not show in it.
bool CEngineFramework::FindLease(const std::string& name, const std::string& macAddress, CDHCPLease& lease) {
    const LeaseRef found = m_Engine.Leases().FindLeaseByKeys(name, macAddress);
    if (!found) {
        return false;
    }
    lease = m_Engine.Leases().Snapshot(*found);
    return true;
}

// `port` is written only when a service of the type is found, so a caller's preset value survives
// a false result.
bool CEngineFramework::FindServicePortByType(DWORD serviceType, DWORD& port) {
    std::lock_guard lock(m_Services);
    const CService* service = m_Services.FindServiceByType(serviceType);
    if (service == nullptr) {
        return false;
    }
    port = service->m_PortNumber;
    return true;
}

// `use` runs with the manager locked, so the service cannot be taken out under it, but other
// threads that need the manager wait until it returns. The reference must not be kept beyond the
// call. False means that `use` was not called; an exception from it releases the lock and reaches
// the caller.
bool CEngineFramework::WithServiceNamed(const std::string& name, const std::function<void(CService&)>& use) {
    std::lock_guard lock(m_Services);
    auto* service = m_Services.FindAs<CService>(name);
    if (service == nullptr) {
        return false;
    }
    use(*service);
    return true;
}

bool CEngineFramework::WithOwnServiceAt(DWORD address, DWORD port,
                                        const std::function<void(CTCPService&)>& use) {
    std::lock_guard lock(m_Services);
    // The manager is locked before the lookup, leaving no gap in which the service found could be
    // retired before `use` gets it. A service at that address that is not a CTCPService counts as
    // not found.
    auto* service = dynamic_cast<CTCPService*>(m_Engine.FindOwnServiceAt(address, port));
    if (service == nullptr) {
        return false;
    }
    use(*service);
    return true;
}

// Moves a session's place on its machine to `successor`. On false the successor is unchanged:
// either the session has no machine, in which case its termination is not claimed, or another
// caller claimed it first.
bool CEngineFramework::HandOverSession(CSession& session, CSession& successor) {
    CMachineMap& machines = m_Engine.Machines();
    std::lock_guard lock(machines);
    CMachine* machine = machines.FindMachineOf(session);
    // Claimed under the table's lock: whoever claimed first ends the session through the table,
    // which then still has it under its Id.
    if (machine == nullptr || !session.ClaimTermination(kEndNormal)) {
        return false;
    }
    // The Id is copied before attaching, so the successor already carries the old session's Id
    // when AttachToMachine runs.
    successor.m_Id = session.GetId();
    successor.AttachToMachine(*machine);
    return true;
}

bool CEngineFramework::AuthenticateUser(CSession& session, const std::string& name, const std::string& secret,
                                        const std::string& challenge, bool useChallenge) {
    return m_Engine.AuthenticateUser(session, name, secret, challenge, useChallenge);
}

void CEngineFramework::AddLease(const LeaseRef& lease) {
    m_Engine.Leases().AddLease(lease);
}

void CEngineFramework::DeleteLease(const std::string& address) {
    m_Engine.Leases().DeleteLease(address);
}

LeaseRef CEngineFramework::FindLeaseByAddress(const std::string& address) {
    return m_Engine.Leases().FindLeaseByAddress(address);
}

std::vector<std::string> CEngineFramework::LeaseAddressesOfScope(DWORD scopeID) {
    return m_Engine.Leases().AddressesOfScope(scopeID);
}

LeaseRef CEngineFramework::FindLeaseByKeys(const std::string& name, const std::string& macAddress) {
    return m_Engine.Leases().FindLeaseByKeys(name, macAddress);
}

void CEngineFramework::RenameLease(const LeaseRef& lease, const std::string& newName) {
    m_Engine.Leases().RenameLease(lease, newName);
}

void CEngineFramework::ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) {
    m_Engine.Leases().ChangeLease(lease, change);
}

CDHCPLease CEngineFramework::LeaseSnapshot(const CDHCPLease& lease) {
    return m_Engine.Leases().Snapshot(lease);
}

void CEngineFramework::OpenServiceLogFiles() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        // The unchecked cast, here and in the other loops over the manager, relies on every
        // element of it being a CService.
        static_cast<CService&>(*element).OpenLogFile();
    }
}

void CEngineFramework::StartServices() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        static_cast<CService&>(*element).StartUp();
    }
    // Set under the manager's lock, which LoadServices also holds when it adds services and reads
    // this flag. A service added earlier is started by the loop above, one added later by
    // LoadServices, and none by both. If a StartUp throws, the flag stays false.
    m_ServicesStarted = true;
}

// Every service is shut down before any is removed, so none is destroyed while another is still
// running.
void CEngineFramework::ShutDownServices() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        static_cast<CService&>(*element).ShutDown();
    }
    m_Services.RemoveAll();
    // Retired services were already shut down by RetireService, so here they are just freed. No
    // session may still use a right that belongs to one of them after this point.
    std::lock_guard retiredLock(m_RetiredMutex);
    m_Retired.clear();
}

// ---- The administration requests ----

DWORD CEngineFramework::GetDownstreamSOCKSConnectTimeout() {
    return m_Engine.DownstreamSOCKSConnectTimeout();
}

bool CEngineFramework::IsAutoSaveEnabled() {
    return m_Engine.IsAutoSaveEnabled();
}

ConfigurationSave CEngineFramework::SaveConfiguration() {
    return m_Engine.SaveConfiguration();
}

void CEngineFramework::ReloadConfiguration() {
    m_Engine.ReloadConfiguration();
}

// The pointers returned by this method and the next two refer to the engine's own objects: they
// are never null, must not be deleted, and come without a lock taken here.
CLocationArray* CEngineFramework::GetLocations() {
    return &m_Engine.Locations();
}

CLockableStringMap* CEngineFramework::GetAssumptions() {
    return &m_Engine.Assumptions();
}

CMachineMap* CEngineFramework::GetMachines() {
    return &m_Engine.Machines();
}

void CEngineFramework::WriteInterfaceTable(CArchive& ar) {
    m_Engine.SysInfo().m_Interfaces.Serialize(ar);
}

void CEngineFramework::SaveAssumptions() {
    m_Engine.SaveAssumptions();
}

void CEngineFramework::DeleteUser(const std::string& name) {
    m_Engine.DeleteUser(name);
}

void CEngineFramework::DeleteGroup(const std::string& name) {
    m_Engine.DeleteGroup(name);
}

// Takes ownership; a null service is ignored. Its sessions are ended first, then it is shut down,
// then it is stored. It is not freed here because a session's m_Rights points into the service,
// and that pointer would dangle if the service went first.
void CEngineFramework::RetireService(std::unique_ptr<CService> service) {
    if (service == nullptr) {
        return;
    }
    // A TCP session knows its service only by the access right it was given.
    const CRight* rights = &service->m_AccessRights;
    CMachineMap& machines = m_Engine.Machines();
    std::lock_guard tableLock(machines);
    // The addresses are copied first because ending a session can remove its machine, which would
    // upset a loop running directly over the table.
    std::vector<std::string> addresses;
    for (const auto& [address, element] : machines.GetElements()) {
        addresses.push_back(address);
    }
    for (const std::string& address : addresses) {
        CMachine* machine = machines.Lookup(address);
        if (machine == nullptr) {
            continue;
        }
        std::vector<DWORD> ids;
        {
            // The matching Ids are gathered under the machine's lock and the sessions ended after
            // it is released: EndSession may delete the machine, and with it the lock this guard
            // would still have to release.
            std::lock_guard machineLock(*machine);
            for (const DWORD id : machine->GetSessionIds()) {
                if (const CSession* session = machine->FindSession(id);
                    session && session->m_Rights == rights) {
                    ids.push_back(id);
                }
            }
        }
        // Each end may delete the machine under the table's lock, so it is looked up again.
        for (const DWORD id : ids) {
            if (CMachine* current = machines.Lookup(address); current != nullptr) {
                current->EndSession(id, kEndNormal);
            }
        }
    }
    service->ShutDown();
    std::lock_guard retiredLock(m_RetiredMutex);
    m_Retired.push_back(std::move(service));
}

// Reads into a separate manager first, so if reading the registry throws, the services held now
// are untouched and keep running. The steps after that are to take over the loaded services,
// remove the held ones, retire those, and add and start the new ones.
void CEngineFramework::LoadServices(const std::string& keyPath) {
    CServiceManager loaded;
    loaded.LoadFromRegistry(keyPath);
    std::vector<std::unique_ptr<CService>> taken;
    for (auto& [name, element] : loaded.GetElements()) {
        // release leaves null pointers behind in the map, so the map is cleared right after the
        // loop, before the temporary manager is used or destroyed.
        taken.push_back(std::unique_ptr<CService>(static_cast<CService*>(element.release())));
    }
    loaded.GetElements().clear();
    // A load replaces the whole group. The services held now are taken out and retired first,
    // outside the manager's lock (ending sessions takes the machine table's): each is ended with its
    // sessions and shut down before the loaded ones start, so that no two listen on one port and none
    // is freed under its sessions. The remote-control service stays: it carries the administration
    // request that asked for the reload, and the loaded one is dropped.
    std::vector<std::unique_ptr<CService>> replaced;
    {
        std::lock_guard lock(m_Services);
        // Names are collected before anything is removed, since RemoveService changes the map that
        // this loop walks.
        std::vector<std::string> names;
        for (const auto& [name, element] : m_Services.GetElements()) {
            if (static_cast<CService&>(*element).m_TypeId != kServiceTypeRemoteControl) {
                names.push_back(name);
            }
        }
        for (const std::string& name : names) {
            replaced.push_back(m_Services.RemoveService(name));
        }
        // Asked after the removal, so a remote-control service that was loaded is dropped when one
        // is still held and kept when there is none. With remote control and A held, and remote
        // control, A and B loaded, the held A is replaced and the loaded A and B remain in
        // `taken`.
        const bool keepsRemoteControl = m_Services.FindServiceByType(kServiceTypeRemoteControl) != nullptr;
        // The single-instance test also sees the manager after the removal, so a loaded service is
        // not dropped because of the one it is about to replace.
        std::erase_if(taken, [&](const std::unique_ptr<CService>& service) {
            return (keepsRemoteControl && service->m_TypeId == kServiceTypeRemoteControl) ||
                   (service->IsSingleInstance() &&
                    m_Services.FindServiceByType(service->m_TypeId) != nullptr);
        });
    }
    // By now the manager's lock is released and the replaced services are no longer in it, so
    // lookups cannot find them while their sessions are being ended.
    for (std::unique_ptr<CService>& service : replaced) {
        RetireService(std::move(service));
    }
    std::lock_guard lock(m_Services);
    for (std::unique_ptr<CService>& service : taken) {
        // The reference is taken before the move empties `service`. It is used only when
        // AddService has accepted the service, so the order of the two conditions below matters.
        CService& added = *service;
        if (m_Services.AddService(std::move(service)) && m_ServicesStarted) {
            // Before StartServices has run, a loaded service is just added, and its log and start
            // are left to OpenServiceLogFiles and StartServices. Afterwards it catches up here,
            // with its bindings checked and its log open before StartUp.
            added.ValidateBindings();
            added.OpenLogFile();
            added.StartUp();
        }
    }
}

}  // namespace kelvane
