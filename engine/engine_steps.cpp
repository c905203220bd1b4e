#include "engine/engine_steps.h"

#include <exception>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/kelvane_engine.h"
#include "engine/service_manager.h"
#include "engine/tcp_session.h"
#include "foundation/log_manager.h"
#include "foundation/snmp_extension_agent.h"
#include "foundation/x1_socket.h"
#include "platform/never_destroyed.h"
#include "platform/process.h"
#include "policy/right.h"

namespace kelvane {

namespace {

constexpr std::size_t kStepCount = static_cast<std::size_t>(EngineStep::FreeIcmp) + 1;

constexpr const char* kStepNames[] = {
    "CreateLanguageResources",
    "LoadConfiguration",
    "SaveConfiguration",
    "SaveScheduler",
    "InitialiseMibAgent",
    "ReadOperatingSystemVersion",
    "LoadIcmp",
    "CreateSocketEventWindow",
    "CreateBuiltInAccounts",
    "StartLogWriter",
    "OpenHistoryTable",
    "CreateSchedulerThread",
    "LoadCacheIndex",
    "StartDialer",
    "BuildInterfaceTable",
    "OpenLogFiles",
    "EnsureDefaultRights",
    "CreateSystemServices",
    "StartServices",
    "StartDialerMonitor",
    "TickMachines",
    "SweepLeases",
    "StartDnsCachePurge",
    "SaveUserCounters",
    "EndServiceSessions",
    "ShutDownServices",
    "ShutDownDialerMonitor",
    "DeleteMachines",
    "StopScheduler",
    "CloseCache",
    "StopDialer",
    "DeleteAccounts",
    "DeleteLocations",
    "ClearSubscribers",
    "StopLogWriter",
    "DeleteLeases",
    "DeleteLanguageResources",
    "FreeIcmp",
};
static_assert(std::size(kStepNames) == kStepCount, "one name for every step");

std::size_t IndexOf(EngineStep step) {
    return static_cast<std::size_t>(step);
}

// What subsystems registered: built on first use and never destroyed, so that a stop during the
// process's exit still finds it.
struct RegisteredParts {
    std::mutex mutex;
    std::vector<EngineStepPart> steps[kStepCount];
    std::vector<DialerLogSink> dialerLog;
};

RegisteredParts& Registered() {
    static NeverDestroyed<RegisteredParts> parts;
    return parts.Get();
}

// ---- The engine's own parts ----

void CreateSocketEventWindow(CKelvaneEngine&) {
    // A stream socket made and closed again: the first socket of the process makes the window on
    // its thread.
    X1Socket socket;
    socket.Create(SOCKET_STREAM);
    socket.Close();
}

// The loads of the locations and of the rights' recipients append, so a second load (a reload)
// empties them first.
void EmptyRightRecipients(CEngineRights& rights) {
    for (DWORD type = 0; type <= kRightScheduler; ++type) {
        if (CRight* right = rights.GetRight(type); right != nullptr) {
            std::lock_guard lock(right->m_Recipients);
            right->m_Recipients.RemoveAll();
        }
    }
}

void LoadConfiguration(CKelvaneEngine& engine) {
    engine.UserDatabase().LoadFromRegistry(kUserDatabaseKey);
    engine.Locations().RemoveAll();
    engine.Locations().LoadFromRegistry(kLocationsKey, engine.UserDatabase());
    engine.LoadAssumptions();
    EmptyRightRecipients(engine.Rights());
    engine.Rights().LoadFromRegistry();
    engine.LoadEngineSettings();
    engine.Framework().LoadServices(kServicesKey);
    engine.Leases().LoadFromRegistry();
}

void SaveConfiguration(CKelvaneEngine& engine) {
    engine.Locations().SaveToRegistry(kLocationsKey);
    engine.SaveAssumptions();
    engine.UserDatabase().SaveToRegistry(kUserDatabaseKey);
    engine.Framework().Services().SaveToRegistry(kServicesKey);
    engine.Rights().SaveToRegistry();
    engine.SaveEngineSettings();
    engine.Leases().SaveToRegistry();
}

void EnsureDefaultRights(CKelvaneEngine& engine) {
    // Saved at once, so that the registry shows from the first start who holds each right; a start
    // that gave nothing writes nothing, so that what the registry holds under the rights stays.
    if (engine.Rights().EnsureDefaultRights()) {
        engine.Rights().SaveToRegistry();
    }
}

void DeleteAccounts(CKelvaneEngine& engine) {
    std::lock_guard lock(engine.UserDatabase());
    engine.UserDatabase().RemoveAll();
}

void DeleteLocations(CKelvaneEngine& engine) {
    std::lock_guard lock(engine.Locations());
    engine.Locations().RemoveAll();
}

void EndServiceSessions(CKelvaneEngine& engine) {
    engine.EndAllSessions();
    CTCPSession::WaitForSessionThreads(EngineSteps::kSessionThreadsWait);
}

using OwnPart = void (*)(CKelvaneEngine&);

struct OwnPartEntry {
    EngineStep step;
    OwnPart part;
};

// The steps that are the engine's own work; the users' audit files join OpenLogFiles with the
// accounting.
const OwnPartEntry kOwnParts[] = {
    {EngineStep::CreateLanguageResources, [](CKelvaneEngine& engine) { engine.CreateLanguageResources(); }},
    {EngineStep::LoadConfiguration, LoadConfiguration},
    {EngineStep::SaveConfiguration, SaveConfiguration},
    {EngineStep::InitialiseMibAgent, [](CKelvaneEngine&) { theSnmpExtensionAgent.Init(false); }},
    {EngineStep::ReadOperatingSystemVersion,
     [](CKelvaneEngine& engine) { engine.SysInfo().ReadOSVersion(); }},
    {EngineStep::LoadIcmp, [](CKelvaneEngine& engine) { engine.LoadIcmp(); }},
    {EngineStep::CreateSocketEventWindow, CreateSocketEventWindow},
    {EngineStep::CreateBuiltInAccounts,
     [](CKelvaneEngine& engine) { engine.UserDatabase().CreateBuiltInAccounts(); }},
    {EngineStep::StartLogWriter, [](CKelvaneEngine&) { theLogManager.CreateThread(); }},
    {EngineStep::BuildInterfaceTable, [](CKelvaneEngine& engine) { engine.BuildInterfaceTable(); }},
    {EngineStep::OpenLogFiles, [](CKelvaneEngine& engine) { engine.Framework().OpenServiceLogFiles(); }},
    {EngineStep::EnsureDefaultRights, EnsureDefaultRights},
    {EngineStep::CreateSystemServices,
     [](CKelvaneEngine& engine) { engine.Framework().Services().CreateSystemServices(); }},
    {EngineStep::StartServices, [](CKelvaneEngine& engine) { engine.Framework().StartServices(); }},
    {EngineStep::TickMachines, [](CKelvaneEngine& engine) { engine.TickMachines(); }},
    {EngineStep::SweepLeases, [](CKelvaneEngine& engine) { engine.Leases().SweepLeases(); }},
    {EngineStep::SaveUserCounters,
     [](CKelvaneEngine& engine) { engine.UserDatabase().SaveCounters(kUserDatabaseKey); }},
    {EngineStep::EndServiceSessions, EndServiceSessions},
    {EngineStep::ShutDownServices, [](CKelvaneEngine& engine) { engine.Framework().ShutDownServices(); }},
    {EngineStep::DeleteMachines, [](CKelvaneEngine& engine) { engine.DeleteMachines(); }},
    {EngineStep::DeleteAccounts, DeleteAccounts},
    {EngineStep::DeleteLocations, DeleteLocations},
    {EngineStep::ClearSubscribers,
     [](CKelvaneEngine& engine) { engine.Framework().Events().RemoveAllEventSinks(); }},
    {EngineStep::StopLogWriter, [](CKelvaneEngine&) { theLogManager.Stop(); }},
    {EngineStep::DeleteLeases, [](CKelvaneEngine& engine) { engine.Leases().DeleteLeases(); }},
    {EngineStep::DeleteLanguageResources, [](CKelvaneEngine& engine) { engine.DeleteLanguageResources(); }},
    {EngineStep::FreeIcmp, [](CKelvaneEngine& engine) { engine.FreeIcmp(); }},
};

}  // namespace

const char* EngineStepName(EngineStep step) {
    return IndexOf(step) < kStepCount ? kStepNames[IndexOf(step)] : "";
}

bool RegisterEngineStep(EngineStep step, EngineStepPart part) {
    RegisteredParts& registered = Registered();
    std::lock_guard lock(registered.mutex);
    registered.steps[IndexOf(step)].push_back(std::move(part));
    return true;
}

bool RegisterDialerLog(DialerLogSink sink) {
    RegisteredParts& registered = Registered();
    std::lock_guard lock(registered.mutex);
    registered.dialerLog.push_back(std::move(sink));
    return true;
}

void EngineSteps::Sleep(DWORD ms) {
    ::kelvane::Sleep(ms);
}

void EngineSteps::Take(EngineStep step) {
    TakeOwnPart(step);
    TakeRegisteredParts(step);
}

void EngineSteps::TakeOwnPart(EngineStep step) {
    for (const OwnPartEntry& entry : kOwnParts) {
        if (entry.step == step) {
            entry.part(Engine());
        }
    }
}

void EngineSteps::TakeRegisteredParts(EngineStep step) {
    std::vector<EngineStepPart> parts;
    {
        RegisteredParts& registered = Registered();
        std::lock_guard lock(registered.mutex);
        parts = registered.steps[IndexOf(step)];
    }
    std::exception_ptr firstFailure;
    for (const EngineStepPart& part : parts) {
        try {
            part(Engine().Framework());
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void EngineSteps::DialerLog(DWORD level, const std::string& line) {
    std::vector<DialerLogSink> sinks;
    {
        RegisteredParts& registered = Registered();
        std::lock_guard lock(registered.mutex);
        sinks = registered.dialerLog;
    }
    for (const DialerLogSink& sink : sinks) {
        sink(level, line);
    }
}

}  // namespace kelvane
