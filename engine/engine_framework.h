#pragma once
// CEngineFramework: the engine's part of the service and session framework: the service manager,
// and the EngineContext that services and sessions ask (debug log from the engine, the accounts, the
// default rights of the engine, and the event subscribers). The engine holds one and installs it as the
// context of the process when it starts.
//
// The interface table, the dial-up connections, the reachability probe and the NAT controller keep
// the DefaultEngineContext's answers until their subsystems join.
//
// Threads: as EngineContext; the manager guards itself.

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

    CServiceManager& Services() { return m_Services; }

    // The engine's steps for its services, in the engine thread.
    void OpenServiceLogFiles();
    void StartServices();
    // Every service's ShutDown, then the manager is emptied.
    void ShutDownServices();

  private:
    CKelvaneEngine& m_Engine;
    CServiceManager m_Services;
};

}  // namespace kelvane
