#include "engine/engine_steps.h"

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

void EngineSteps::DialerLog(DWORD, const std::string&) {
    // The dial-up manager's log joins with the dialer.
}

}  // namespace kelvane
