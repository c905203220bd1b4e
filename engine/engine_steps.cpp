#include "engine/engine_steps.h"

#include "engine/kelvane_engine.h"
#include "engine/service_manager.h"
#include "engine/tcp_session.h"
#include "foundation/log_manager.h"
#include "foundation/snmp_extension_agent.h"
#include "foundation/x1_socket.h"
#include "platform/process.h"

#include <mutex>

namespace kelvane {

void EngineSteps::Sleep(DWORD ms) {
    ::kelvane::Sleep(ms);
}

void EngineSteps::CreateLanguageResources() {
    Engine().CreateLanguageResources();
}

void EngineSteps::DeleteLanguageResources() {
    Engine().DeleteLanguageResources();
}

void EngineSteps::InitialiseMibAgent() {
    theSnmpExtensionAgent.Init(false);
}

void EngineSteps::CreateSocketEventWindow() {
    // A stream socket made and closed again: the first socket of the process makes the window on
    // its thread.
    X1Socket socket;
    socket.Create(SOCKET_STREAM);
    socket.Close();
}

void EngineSteps::StartLogWriter() {
    theLogManager.CreateThread();
}

void EngineSteps::StopLogWriter() {
    theLogManager.Stop();
}

void EngineSteps::LoadConfiguration() {
    CKelvaneEngine& engine = Engine();
    engine.UserDatabase().LoadFromRegistry(kUserDatabaseKey);
    engine.Locations().LoadFromRegistry(kLocationsKey, engine.UserDatabase());
    engine.LoadAssumptions();
    engine.Rights().LoadFromRegistry();
    engine.Framework().Services().LoadFromRegistry(kServicesKey);
}

void EngineSteps::SaveConfiguration() {
    CKelvaneEngine& engine = Engine();
    engine.Locations().SaveToRegistry(kLocationsKey);
    engine.SaveAssumptions();
    engine.UserDatabase().SaveToRegistry(kUserDatabaseKey);
    engine.Framework().Services().SaveToRegistry(kServicesKey);
    engine.Rights().SaveToRegistry();
}

void EngineSteps::CreateBuiltInAccounts() {
    Engine().UserDatabase().CreateBuiltInAccounts();
}

void EngineSteps::EnsureDefaultRights() {
    // Saved at once, so that the registry shows from the first start who holds each right; a start
    // that gave nothing writes nothing, so that what the registry holds under the rights stays.
    if (Engine().Rights().EnsureDefaultRights()) {
        Engine().Rights().SaveToRegistry();
    }
}

void EngineSteps::SaveUserCounters() {
    Engine().UserDatabase().SaveCounters(kUserDatabaseKey);
}

void EngineSteps::DeleteAccounts() {
    std::lock_guard lock(Engine().UserDatabase());
    Engine().UserDatabase().RemoveAll();
}

void EngineSteps::DeleteLocations() {
    std::lock_guard lock(Engine().Locations());
    Engine().Locations().RemoveAll();
}

// The service steps work on theEngine's framework; the users' audit files join with the accounting.
void EngineSteps::OpenLogFiles() {
    Engine().Framework().OpenServiceLogFiles();
}

void EngineSteps::CreateSystemServices() {
    Engine().Framework().Services().CreateSystemServices();
}

void EngineSteps::StartServices() {
    Engine().Framework().StartServices();
}

void EngineSteps::ShutDownServices() {
    Engine().Framework().ShutDownServices();
}

void EngineSteps::EndServiceSessions() {
    Engine().EndAllSessions();
    CTCPSession::WaitForSessionThreads(kSessionThreadsWait);
}

void EngineSteps::ClearSubscribers() {
    Engine().Framework().Events().RemoveAllEventSinks();
}

void EngineSteps::TickMachines() {
    Engine().TickMachines();
}

void EngineSteps::DeleteMachines() {
    Engine().DeleteMachines();
}

void EngineSteps::DialerLog(DWORD, const std::string&) {
    // The dial-up manager's log joins with the dialer.
}

}  // namespace kelvane
