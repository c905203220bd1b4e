#pragma once
// CEngineFramework: the engine's part of the service and session framework: the service manager,
// and the EngineContext that services and sessions ask (debug log from the engine, the accounts, the
// default rights of the engine, and the event subscribers). The engine holds one and installs it as the
// context of the process when it starts.
//
// The interface table and the reachability probe are the engine's, the dial-up connections the
// installed dial-up manager's (engine/dial_up_manager.h); the NAT controller keeps the
// DefaultEngineContext's answer until it joins.
//
// Threads: as EngineContext; the manager guards itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine_context.h"
#include "engine/service_manager.h"

namespace kelvane {

class CKelvaneEngine;

class CEngineFramework : public DefaultEngineContext {
  public:
    explicit CEngineFramework(CKelvaneEngine& engine) : m_Engine(engine) {}

    bool IsDebugLogEnabled() const override;
    std::shared_ptr<AppendFile> DebugLogFile() const override;
    // The engine's own account database and rights.
    CGroupMemberDatabase& GetAccountDatabase() override;
    CRight* GetDefaultRight(DWORD rightType) override;
    CRight* GetEngineRight(DWORD rightType) override;
    std::vector<CInterface> GetInterfaceTable() const override;
    bool GetConnectionAddress(const std::string& entry, std::string& address) const override;
    // The engine's probe, whose wait counts in whole seconds: `waitMs` is rounded up.
    bool ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs, WORD port) override;

    bool AdmitSession(CSession& session) override;
    void LogOnMachine(const std::string& address, const MachineLogOn& logOn) override;
    void SetMachineLogonLevel(const std::string& address, DWORD level) override;
    bool HasClientMachines() override;
    void RemoveMachine(const std::string& address) override;
    void EndMachineSession(const std::string& address, DWORD sessionId, DWORD code) override;
    void WriteSystemInfo(CArchive& ar) override;
    bool WriteMachine(const std::string& address, CArchive& ar) override;
    bool WriteSession(const std::string& address, DWORD sessionId, CArchive& ar) override;
    bool WriteService(const std::string& name, CArchive& ar) override;
    // The stop control of the process's service dispatcher, as SIGTERM.
    void RequestStop() override;
    // The engine's host resolution, dial gate, own addresses and log-on (host_resolution.cpp,
    // engine_machines.cpp).
    DWORD ResolveHost(const std::string& host) override;
    DWORD ResolveHostOrThrow(const std::string& host) override;
    bool Ping(DWORD address) override;
    void CheckDialOnDemand(DialingSession& session) override;
    bool IsOwnAddress(const std::string& name) override;
    bool IsOwnHostAddress(DWORD address) override;
    CService* FindOwnServiceAt(DWORD address, DWORD port) override;
    bool FindServicePortByType(DWORD serviceType, DWORD& port) override;
    bool WithServiceNamed(const std::string& name, const std::function<void(CService&)>& use) override;
    bool WithOwnServiceAt(DWORD address, DWORD port, const std::function<void(CTCPService&)>& use) override;
    // Through the engine's machine table.
    bool HandOverSession(CSession& session, CSession& successor) override;
    bool ChooseInterface(const std::string& host, WORD port, std::string& localAddress,
                         DWORD kindMask) override;
    bool AuthenticateUser(CSession& session, const std::string& name, const std::string& secret,
                          const std::string& challenge, bool useChallenge) override;
    // The engine's lease table.
    void AddLease(const LeaseRef& lease) override;
    void DeleteLease(const std::string& address) override;
    LeaseRef FindLeaseByAddress(const std::string& address) override;
    std::vector<std::string> LeaseAddressesOfScope(DWORD scopeID) override;
    LeaseRef FindLeaseByKeys(const std::string& name, const std::string& macAddress) override;
    void RenameLease(const LeaseRef& lease, const std::string& newName) override;
    void ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) override;
    CDHCPLease LeaseSnapshot(const CDHCPLease& lease) override;

    // The engine's computer name and its lease table, for the DNS service.
    std::string GetComputerName() override;
    bool FindLease(const std::string& name, const std::string& macAddress, CDHCPLease& lease) override;

    // The administration requests' way to the engine's configuration and owners.
    DWORD GetDownstreamSOCKSConnectTimeout() override;
    bool IsAutoSaveEnabled() override;
    ConfigurationSave SaveConfiguration() override;
    void ReloadConfiguration() override;
    CServiceManager* GetServiceManager() override { return &m_Services; }
    CLocationArray* GetLocations() override;
    CLockableStringMap* GetAssumptions() override;
    CMachineMap* GetMachines() override;
    void WriteInterfaceTable(CArchive& ar) override;
    void SaveAssumptions() override;
    void DeleteUser(const std::string& name) override;
    void DeleteGroup(const std::string& name) override;
    void RetireService(std::unique_ptr<CService> service) override;
    ConsumerOptions GetConsumerOptions() const override;
    void SetConsumerOptions(const ConsumerOptions& options) override;
    void OpenDebugLog() override;

    CServiceManager& Services() { return m_Services; }
    // The services stored below `keyPath`. A single-instance service whose type the manager holds
    // is passed over; another replaces the service of its name only after that one is retired.
    // Once the services have started, each loaded one opens its log and starts up.
    void LoadServices(const std::string& keyPath);

    // The engine's steps for its services, in the engine thread.
    void OpenServiceLogFiles();
    void StartServices();
    // Every service's ShutDown, then the manager is emptied.
    void ShutDownServices();

  private:
    CKelvaneEngine& m_Engine;
    CServiceManager m_Services;
    // Set by StartServices.
    std::atomic<bool> m_ServicesStarted{false};
    // Services taken out by the administration requests, deleted with the manager's services.
    std::mutex m_RetiredMutex;
    std::vector<std::unique_ptr<CService>> m_Retired;
};

}  // namespace kelvane
