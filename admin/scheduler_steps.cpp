// The scheduler's parts of the engine's steps: its events travel with the rest of the
// configuration, its thread starts after the history table is open and stops with the engine.

#include <atomic>

#include "admin/admin_texts.h"
#include "admin/scheduler.h"
#include "engine/engine_steps.h"

namespace kelvane {

namespace {

// How long the stop waits for an event that is running to finish.
constexpr DWORD kStopWaitMs = 30000;

void SaveScheduler(EngineContext&) {
    theScheduler.SaveToRegistry(admin_texts::kSchedulerKey);
}

// Set once the thread runs, so that a stop after a failed start does not wait for a thread that never was.
std::atomic<bool> threadStarted{false};

void StartScheduler(EngineContext&) {
    threadStarted = theScheduler.CreateThread();
}

void StopScheduler(EngineContext&) {
    if (threadStarted.exchange(false)) {
        theScheduler.Stop();
        theScheduler.WaitForExit(kStopWaitMs);
    }
}

[[maybe_unused]] const bool loadRegistered =
    RegisterEngineStep(EngineStep::LoadScheduler,
                       [](EngineContext&) { theScheduler.LoadFromRegistry(admin_texts::kSchedulerKey); });
[[maybe_unused]] const bool saveRegistered = RegisterEngineStep(EngineStep::SaveScheduler, SaveScheduler);
[[maybe_unused]] const bool startRegistered =
    RegisterEngineStep(EngineStep::CreateSchedulerThread, StartScheduler);
[[maybe_unused]] const bool stopRegistered = RegisterEngineStep(EngineStep::StopScheduler, StopScheduler);

}  // namespace

}  // namespace kelvane
