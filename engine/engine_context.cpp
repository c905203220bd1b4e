/*
 * Supplies the answers the framework gets while no engine is installed, and the switch between
 * those and an installed engine. Many of the base class's answers are plain empty, null or false
 * results, while its session hand-over and its choice of interface do real work. The default class
 * adds what the base leaves abstract, passing account, right, event and lease calls to objects it
 * owns. Its address tests build on one another: a name becomes an address, which is then held
 * against the interface table. TheEngineContext picks the installed context on each call and
 * otherwise falls back to one shared default.
 */
#include "engine/engine_context.h"

#include <atomic>

#include "engine/dial_up_manager.h"
#include "engine/service.h"
#include "engine/session.h"
#include "engine/session_machine.h"
#include "foundation/address_helpers.h"
#include "foundation/socket_name_services.h"

namespace kelvane {

EngineContext::~EngineContext() = default;

// Asks for the dial-up manager anew on each call, so a dialer that is installed later is consulted
// without any change here.
bool EngineContext::IsDialUpEntryOnline(const std::string& entry) {
    return TheDialUpManager().IsEntryOnline(entry);
}

bool EngineContext::AdmitSession(CSession&) {
    return false;
}

std::string EngineContext::GetComputerName() {
    return {};
}

bool EngineContext::FindLease(const std::string&, const std::string&, CDHCPLease&) {
    return false;
}

void EngineContext::LogOnMachine(const std::string&, const MachineLogOn&) {}
void EngineContext::SetMachineLogonLevel(const std::string&, DWORD) {}
bool EngineContext::HasClientMachines() {
    return false;
}

void EngineContext::RemoveMachine(const std::string&) {}
void EngineContext::EndMachineSession(const std::string&, DWORD, DWORD) {}
void EngineContext::WriteSystemInfo(CArchive&) {}

bool EngineContext::WriteMachine(const std::string&, CArchive&) {
    return false;
}

bool EngineContext::WriteSession(const std::string&, DWORD, CArchive&) {
    return false;
}

bool EngineContext::WriteService(const std::string&, CArchive&) {
    return false;
}
void EngineContext::RequestStop() {}

DWORD EngineContext::GetDownstreamSOCKSConnectTimeout() {
    return kDefaultDownstreamSOCKSConnectTimeout;
}

bool EngineContext::IsAutoSaveEnabled() {
    return false;
}

ConsumerOptions EngineContext::GetConsumerOptions() const {
    return {};
}

void EngineContext::SetConsumerOptions(const ConsumerOptions&) {}

void EngineContext::OpenDebugLog() {}

// Skipped and not failed, because kFailed stands for a save that was tried and lost, with an alert
// sent to the administrators; here none is tried.
ConfigurationSave EngineContext::SaveConfiguration() {
    return ConfigurationSave::kSkipped;
}

void EngineContext::ReloadConfiguration() {}

CServiceManager* EngineContext::GetServiceManager() {
    return nullptr;
}

CLocationArray* EngineContext::GetLocations() {
    return nullptr;
}

CLockableStringMap* EngineContext::GetAssumptions() {
    return nullptr;
}

CMachineMap* EngineContext::GetMachines() {
    return nullptr;
}

void EngineContext::WriteInterfaceTable(CArchive&) {}
void EngineContext::SaveAssumptions() {}
void EngineContext::DeleteUser(const std::string&) {}
void EngineContext::DeleteGroup(const std::string&) {}
// The unnamed parameter owns the service, so the service is deleted when the parameter is
// destroyed. That needs the complete type CService here.
void EngineContext::RetireService(std::unique_ptr<CService>) {}

// The callback does not run, so whatever a caller meant it to fill in keeps its earlier value; the
// result has to be tested first.
bool EngineContext::WithServiceNamed(const std::string&, const std::function<void(CService&)>&) {
    return false;
}

bool EngineContext::WithOwnServiceAt(DWORD, DWORD, const std::function<void(CTCPService&)>&) {
    return false;
}

// The claim comes first because it is the step that can be refused, and at that point the
// successor is still untouched. Copying the Id before the claim would leave two live sessions
// under one number whenever the claim failed.
bool EngineContext::HandOverSession(CSession& session, CSession& successor) {
    if (!session.ClaimTermination(kEndNormal)) {
        return false;
    }
    // The Id is set before the attachment, so the successor joins the machine under the number it
    // takes over. A session without a machine passes on its Id alone.
    successor.m_Id = session.GetId();
    if (SessionMachine* machine = session.GetMachine()) {
        successor.AttachToMachine(*machine);
    }
    return true;
}

bool EngineContext::AuthenticateUser(CSession&, const std::string&, const std::string&, const std::string&,
                                     bool) {
    return false;
}

// The rights are set up during construction, so the two right look-ups below can rely on them from
// the first call.
DefaultEngineContext::DefaultEngineContext() {
    m_Rights.EnsureDefaultRights();
}

DefaultEngineContext::~DefaultEngineContext() = default;

bool DefaultEngineContext::IsDebugLogEnabled() const {
    return false;
}

std::shared_ptr<AppendFile> DefaultEngineContext::DebugLogFile() const {
    return nullptr;
}

std::vector<CInterface> DefaultEngineContext::GetInterfaceTable() const {
    return {CInterface(CInterface::kLoopback, "127.0.0.1")};
}

bool DefaultEngineContext::GetConnectionAddress(const std::string&, std::string&) const {
    return false;
}

bool DefaultEngineContext::ProbeReachable(const std::string&, DWORD, DWORD, WORD) {
    return false;
}

CService* DefaultEngineContext::GetNatController() {
    return nullptr;
}

CGroupMemberDatabase& DefaultEngineContext::GetAccountDatabase() {
    return m_Accounts;
}

CRight* DefaultEngineContext::GetDefaultRight(DWORD rightType) {
    return m_Rights.GetDefaultRight(rightType);
}

CRight* DefaultEngineContext::GetEngineRight(DWORD rightType) {
    return m_Rights.GetRight(rightType);
}

// This and the other lease calls take no lock of their own: the table locks its indexes itself.
void DefaultEngineContext::AddLease(const LeaseRef& lease) {
    m_Leases.AddLease(lease);
}

void DefaultEngineContext::DeleteLease(const std::string& address) {
    m_Leases.DeleteLease(address);
}

LeaseRef DefaultEngineContext::FindLeaseByAddress(const std::string& address) {
    return m_Leases.FindLeaseByAddress(address);
}

std::vector<std::string> DefaultEngineContext::LeaseAddressesOfScope(DWORD scopeID) {
    return m_Leases.AddressesOfScope(scopeID);
}

LeaseRef DefaultEngineContext::FindLeaseByKeys(const std::string& name, const std::string& macAddress) {
    return m_Leases.FindLeaseByKeys(name, macAddress);
}

void DefaultEngineContext::RenameLease(const LeaseRef& lease, const std::string& newName) {
    m_Leases.RenameLease(lease, newName);
}

void DefaultEngineContext::ChangeLease(const LeaseRef& lease,
                                       const std::function<void(CDHCPLease&)>& change) {
    m_Leases.ChangeLease(lease, change);
}

CDHCPLease DefaultEngineContext::LeaseSnapshot(const CDHCPLease& lease) {
    return m_Leases.Snapshot(lease);
}

CEngineEvents& DefaultEngineContext::Events() {
    return m_Events;
}

DWORD DefaultEngineContext::ResolveHost(const std::string& host) {
    return StringToHostAddress(host);
}

// Goes to the sockets' own resolver and not through ResolveHost, so the answer is the one a
// connect would use, and a failure arrives as an exception instead of kNoAddress.
DWORD DefaultEngineContext::ResolveHostOrThrow(const std::string& host) {
    return CurrentSocketHostResolver().ResolveHostOrThrow(host);
}

bool DefaultEngineContext::Ping(DWORD) {
    return false;
}

void DefaultEngineContext::CheckDialOnDemand(DialingSession&) {}

bool DefaultEngineContext::IsOwnAddress(const std::string& name) {
    return IsOwnHostAddress(ResolveHost(name));
}

bool DefaultEngineContext::IsOwnHostAddress(DWORD address) {
    if (address == kNoAddress) {
        return false;
    }
    if (address >> 24 == 0 || address >> 24 == 127) {
        return true;
    }
    // The table comes from a virtual call. With this class's own single loop-back entry the loop
    // finds nothing that the byte test has not already accepted; it matters when a derived class
    // supplies more interfaces.
    for (CInterface entry : GetInterfaceTable()) {
        if (entry.m_InterfaceType != CInterface::kDialUp &&
            StringToHostAddress(entry.GetAddress()) == address) {
            return true;
        }
    }
    return false;
}

CService* DefaultEngineContext::FindOwnServiceAt(DWORD, DWORD) {
    return nullptr;
}

bool EngineContext::ChooseInterface(const std::string& host, WORD, std::string& localAddress,
                                    DWORD kindMask) {
    const DWORD address = ResolveHost(host);
    if ((kindMask & CInterface::kLoopback) == 0 || address == kNoAddress || address >> 24 != 127) {
        return false;
    }
    localAddress = "127.0.0.1";
    return true;
}

bool DefaultEngineContext::FindServicePortByType(DWORD, DWORD&) {
    return false;
}

namespace {

// Built on the first call that finds no installed context, and C++ makes that construction happen
// once even when threads race for it.
EngineContext& DefaultContext() {
    static DefaultEngineContext context;
    return context;
}

std::atomic<EngineContext*> installedContext{nullptr};

}  // namespace

// The acquire pairs with the release in SetEngineContext: a thread that sees the new pointer also
// sees everything written to the context before it was installed.
EngineContext& TheEngineContext() {
    EngineContext* context = installedContext.load(std::memory_order_acquire);
    return context != nullptr ? *context : DefaultContext();
}

void SetEngineContext(EngineContext* context) {
    installedContext.store(context, std::memory_order_release);
}

}  // namespace kelvane
