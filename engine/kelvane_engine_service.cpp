#include "engine/kelvane_engine_service.h"

#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/service_control.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

// How long the end of the run waits for the engine thread to finish after the stop.
constexpr DWORD kEngineThreadEndMs = 10000;

}  // namespace

CKelvaneEngineService::CKelvaneEngineService() : CNTService(kEngineServiceName, kEngineDisplayName) {}

void CKelvaneEngineService::Run() {
    try {
        DWORD error = ERROR_SUCCESS;
        std::unique_ptr<InstanceLock> instance = InstanceLock::Acquire(kInstanceLockName, &error);
        if (!instance) {
            WriteEventLogText(EVENTLOG_ERROR_TYPE, texts::kAlreadyRunning);
        } else {
            ResetInteractiveType();
            if (theEngine.Start()) {
                while (m_IsRunning) {
                    Sleep(1000);
                }
                // The stop has posted the engine thread its quit message; let it finish before the
                // process tears down its static objects.
                theEngine.WaitForExit(kEngineThreadEndMs);
            }
        }
        instance.reset();
        WriteEventLogText(EVENTLOG_INFORMATION_TYPE, texts::kEngineStopped);
    } catch (...) {
        WriteEventLogText(EVENTLOG_INFORMATION_TYPE, texts::kUnknownException);
    }
}

void CKelvaneEngineService::ResetInteractiveType() {
    ServiceConfig config;
    if (QueryServiceConfig(m_ServiceName, &config) != ERROR_SUCCESS ||
        (config.serviceType & SERVICE_INTERACTIVE_PROCESS) == 0) {
        return;
    }
    if (ChangeServiceType(m_ServiceName, SERVICE_WIN32_OWN_PROCESS) == ERROR_SUCCESS) {
        WriteEventLogText(EVENTLOG_ERROR_TYPE, texts::kDesktopDisabled);
    }
}

bool CKelvaneEngineService::OnInit() {
    return true;
}

void CKelvaneEngineService::OnStop() {
    WriteEventLogText(EVENTLOG_INFORMATION_TYPE, texts::kStopReceived);
    try {
        theEngine.Stop(false);
    } catch (...) {
        // The service stops whatever the engine's stop ran into.
    }
}

void CKelvaneEngineService::OnShutdown() {
    WriteEventLogText(EVENTLOG_INFORMATION_TYPE, texts::kShuttingDown);
    try {
        theEngine.Stop(false);
    } catch (...) {
        // As OnStop.
    }
}

bool CKelvaneEngineService::OnUserControl(DWORD) {
    return false;
}

}  // namespace kelvane
