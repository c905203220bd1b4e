#include "engine/engine_steps.h"

#include "engine/kelvane_engine.h"
#include "foundation/log_manager.h"
#include "platform/process.h"

namespace kelvane {

void EngineSteps::Sleep(DWORD ms) {
    ::kelvane::Sleep(ms);
}

void EngineSteps::StartLogWriter() {
    theLogManager.CreateThread();
}

void EngineSteps::StopLogWriter() {
    theLogManager.Stop();
}

// The service steps work on theEngine's framework; the users' audit files join with the accounting.
void EngineSteps::OpenLogFiles() {
    theEngine.Framework().OpenServiceLogFiles();
}

void EngineSteps::CreateSystemServices() {
    theEngine.Framework().Services().CreateSystemServices();
}

void EngineSteps::StartServices() {
    theEngine.Framework().StartServices();
}

void EngineSteps::ShutDownServices() {
    theEngine.Framework().ShutDownServices();
}

void EngineSteps::ClearSubscribers() {
    theEngine.Framework().Events().RemoveAllEventSinks();
}

void EngineSteps::DialerLog(DWORD, const std::string&) {
    // The dial-up manager's log joins with the dialer.
}

}  // namespace kelvane
