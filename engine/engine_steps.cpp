/*
 * Runs the engine's steps, each as the engine's own work from a fixed table followed by whatever
 * subsystems registered for it. Take is the way in: it runs the table's part, walks the groups of
 * a whole load or save through itself, and then calls the registered parts. Those parts, the
 * dialer log sinks and the configuration locks sit in one process-wide store, whose mutex is held
 * only to add to a list or copy it. A part has to be registered before its step is taken, or it
 * misses that run.
 */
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

// Relies on FreeIcmp staying the last enumerator: a step added after it would fall outside both
// the name table and the registered lists.
constexpr std::size_t kStepCount = static_cast<std::size_t>(EngineStep::FreeIcmp) + 1;

// Indexed by the step's numeric value, so the names must stand in the enumerators' order.
constexpr const char* kStepNames[] = {
    "CreateLanguageResources",
    "LoadConfiguration",
    "SaveConfiguration",
    "LoadHistorySettings",
    "LoadDialer",
    "LoadScheduler",
    "LoadAccounts",
    "LoadCacheSettings",
    "LoadLocations",
    "LoadAssumptions",
    "LoadRights",
    "LoadEngineSettings",
    "LoadServices",
    "InstallDefaultServices",
    "LoadLeases",
    "SaveHistorySettings",
    "SaveDialer",
    "SaveScheduler",
    "SaveLocations",
    "SaveAssumptions",
    "SaveAccounts",
    "SaveCacheSettings",
    "SaveServices",
    "SaveRights",
    "SaveEngineSettings",
    "SaveLeases",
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
// Compares the counts only; two names swapped by mistake would still compile.
static_assert(std::size(kStepNames) == kStepCount, "one name for every step");

// Does no range check, so a caller that indexes an array with the result must pass a real step.
std::size_t IndexOf(EngineStep step) {
    return static_cast<std::size_t>(step);
}

// What subsystems registered: built on first use and never destroyed, so that a stop during the
// process's exit still finds it.
struct RegisteredParts {
    // Guards the three lists below. It is released before a registered function is called, so such
    // a function may itself register something without deadlocking.
    std::mutex mutex;
    // One list for each step, found by IndexOf and run in the order of registration.
    std::vector<EngineStepPart> steps[kStepCount];
    std::vector<DialerLogSink> dialerLog;
    std::vector<ConfigurationLock> configurationLocks;
};

// The groups of the whole configuration, in the order of the load and of the save.
constexpr EngineStep kLoadGroups[] = {
    EngineStep::LoadHistorySettings,    EngineStep::LoadDialer,
    EngineStep::LoadScheduler,          EngineStep::LoadAccounts,
    EngineStep::LoadCacheSettings,      EngineStep::LoadLocations,
    EngineStep::LoadAssumptions,        EngineStep::LoadRights,
    EngineStep::LoadEngineSettings,     EngineStep::LoadServices,
    EngineStep::InstallDefaultServices, EngineStep::LoadLeases,
};
// Not the load order with other names: locations are saved ahead of accounts, whereas the load
// needs the accounts first. InstallDefaultServices has no counterpart here because it saves the
// services itself.
constexpr EngineStep kSaveGroups[] = {
    EngineStep::SaveHistorySettings, EngineStep::SaveDialer,      EngineStep::SaveScheduler,
    EngineStep::SaveLocations,       EngineStep::SaveAssumptions, EngineStep::SaveAccounts,
    EngineStep::SaveCacheSettings,   EngineStep::SaveServices,    EngineStep::SaveRights,
    EngineStep::SaveEngineSettings,  EngineStep::SaveLeases,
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

// Every loader empties its group first, so that a reload replaces what the last load gave.
void LoadAccounts(CKelvaneEngine& engine) {
    CGroupMemberDatabase& accounts = engine.UserDatabase();
    // Held from the emptying to the end of the reload, so that a thread taking the same lock
    // cannot find the database empty or half filled.
    std::lock_guard lock(accounts);
    accounts.RemoveAll();
    accounts.LoadFromRegistry(kUserDatabaseKey);
    // The built-in accounts are made by the engine thread at start; a reload keeps them.
    if (engine.IsRunning()) {
        accounts.CreateBuiltInAccounts();
    }
}

// The loader is handed the account database, which is why kLoadGroups puts LoadAccounts ahead of
// LoadLocations.
void LoadLocations(CKelvaneEngine& engine) {
    std::lock_guard lock(engine.Locations());
    engine.Locations().RemoveAll();
    engine.Locations().LoadFromRegistry(kLocationsKey, engine.UserDatabase());
}

// The load of a right appends its recipients to those it holds.
void LoadRights(CKelvaneEngine& engine) {
    CEngineRights& rights = engine.Rights();
    // The bound is inclusive and kRightScheduler must remain the highest type. A right beyond it
    // would not be emptied, and with an appending load one that holds A and B would hold A, B, A,
    // B after a reload.
    for (DWORD type = 0; type <= kRightScheduler; ++type) {
        if (CRight* right = rights.GetRight(type); right != nullptr) {
            // Each right is locked by itself and let go at the end of its turn, so no recipients'
            // lock is still held when LoadFromRegistry runs.
            std::lock_guard lock(right->m_Recipients);
            right->m_Recipients.RemoveAll();
        }
    }
    rights.LoadFromRegistry();
}

void LoadLeases(CKelvaneEngine& engine) {
    engine.Leases().DeleteLeases();
    engine.Leases().LoadFromRegistry();
}

// Runs directly after LoadServices, so the defaults join the services already loaded, and the
// joint list is saved at once. The request is known by then, because ReadInstallProxies is
// LoadConfiguration's own part and precedes the groups.
void InstallDefaultServices(CKelvaneEngine& engine) {
    if (engine.InstallProxiesRequested()) {
        engine.InstallDefaultServices();
        engine.Framework().Services().SaveToRegistry(kServicesKey);
    }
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

// The order matters. EndAllSessions first closes admission and deletes the machines, and it has
// released the machine table's lock when it returns, so session threads that need that lock can
// finish during the wait. Waiting first would leave sessions running and new ones still being
// admitted.
void EndServiceSessions(CKelvaneEngine& engine) {
    engine.EndAllSessions();
    CTCPSession::WaitForSessionThreads(EngineSteps::kSessionThreadsWait);
}

using OwnPart = void (*)(CKelvaneEngine&);

// The part is a plain function pointer, to which the table's lambdas convert only because they
// capture nothing; the engine has to arrive as the argument.
struct OwnPartEntry {
    EngineStep step;
    OwnPart part;
};

// The steps that are the engine's own work; the users' audit files join OpenLogFiles with the
// accounting.
const OwnPartEntry kOwnParts[] = {
    {EngineStep::CreateLanguageResources, [](CKelvaneEngine& engine) { engine.CreateLanguageResources(); }},
    {EngineStep::LoadConfiguration, [](CKelvaneEngine& engine) { engine.ReadInstallProxies(); }},
    {EngineStep::LoadAccounts, LoadAccounts},
    {EngineStep::LoadLocations, LoadLocations},
    {EngineStep::LoadAssumptions, [](CKelvaneEngine& engine) { engine.LoadAssumptions(); }},
    {EngineStep::LoadRights, LoadRights},
    {EngineStep::LoadEngineSettings, [](CKelvaneEngine& engine) { engine.LoadEngineSettings(); }},
    {EngineStep::LoadServices, [](CKelvaneEngine& engine) { engine.Framework().LoadServices(kServicesKey); }},
    {EngineStep::InstallDefaultServices, InstallDefaultServices},
    {EngineStep::LoadLeases, LoadLeases},
    {EngineStep::SaveLocations,
     [](CKelvaneEngine& engine) { engine.Locations().SaveToRegistry(kLocationsKey); }},
    {EngineStep::SaveAssumptions, [](CKelvaneEngine& engine) { engine.SaveAssumptions(); }},
    {EngineStep::SaveAccounts,
     [](CKelvaneEngine& engine) { engine.UserDatabase().SaveToRegistry(kUserDatabaseKey); }},
    {EngineStep::SaveServices,
     [](CKelvaneEngine& engine) { engine.Framework().Services().SaveToRegistry(kServicesKey); }},
    {EngineStep::SaveRights, [](CKelvaneEngine& engine) { engine.Rights().SaveToRegistry(); }},
    {EngineStep::SaveEngineSettings, [](CKelvaneEngine& engine) { engine.SaveEngineSettings(); }},
    {EngineStep::SaveLeases, [](CKelvaneEngine& engine) { engine.Leases().SaveToRegistry(); }},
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

// Gives an empty string, not null, for a value outside the steps: FreeIcmp yields the last name,
// and the value after it yields "".
const char* EngineStepName(EngineStep step) {
    return IndexOf(step) < kStepCount ? kStepNames[IndexOf(step)] : "";
}

// Appends without looking for duplicates, so a part registered twice runs twice. Nothing here
// removes a part, so whatever it refers to must live as long as steps are taken. The answer is
// always true and can serve to initialise a static variable.
bool RegisterEngineStep(EngineStep step, EngineStepPart part) {
    RegisteredParts& registered = Registered();
    std::lock_guard lock(registered.mutex);
    registered.steps[IndexOf(step)].push_back(std::move(part));
    return true;
}

// The function is only stored here; it is called, and the lock taken, in TakeConfigurationLocks.
bool RegisterConfigurationLock(ConfigurationLock lock) {
    RegisteredParts& registered = Registered();
    std::lock_guard guard(registered.mutex);
    registered.configurationLocks.push_back(std::move(lock));
    return true;
}

bool RegisterDialerLog(DialerLogSink sink) {
    RegisteredParts& registered = Registered();
    std::lock_guard lock(registered.mutex);
    registered.dialerLog.push_back(std::move(sink));
    return true;
}

// The qualified name in the body is needed: a plain Sleep would find this method again and recurse
// without end.
void EngineSteps::Sleep(DWORD ms) {
    ::kelvane::Sleep(ms);
}

// For LoadConfiguration this runs ReadInstallProxies, then the twelve load groups, each with its
// own and its registered parts, and last the parts registered for LoadConfiguration itself. The
// recursion goes one level deep, as neither group list contains a whole load or save.
void EngineSteps::Take(EngineStep step) {
    TakeOwnPart(step);
    // A group that throws ends the load or the save: what follows it may depend on it.
    if (step == EngineStep::LoadConfiguration) {
        for (const EngineStep group : kLoadGroups) {
            Take(group);
        }
    } else if (step == EngineStep::SaveConfiguration) {
        // SaveConfiguration has no row in kOwnParts, so its work begins with these groups.
        for (const EngineStep group : kSaveGroups) {
            Take(group);
        }
    }
    // Reached only if the own part and all groups succeeded; an exception from either skips the
    // parts registered for this step.
    TakeRegisteredParts(step);
}

// The locks last as long as the returned handles, so the caller must keep the vector for the whole
// of its work; discarding it releases them at once. They are taken in the order of registration,
// and if one throws, the handles gathered so far are destroyed with the vector.
std::vector<std::shared_ptr<void>> EngineSteps::TakeConfigurationLocks() {
    std::vector<ConfigurationLock> locks;
    {
        RegisteredParts& registered = Registered();
        std::lock_guard lock(registered.mutex);
        // Copied so that waiting for a subsystem's lock below does not block others from
        // registering.
        locks = registered.configurationLocks;
    }
    std::vector<std::shared_ptr<void>> held;
    for (const ConfigurationLock& lock : locks) {
        held.push_back(lock());
    }
    return held;
}

// A step without a row, such as LoadDialer, does nothing here and gets its work from registered
// parts alone. The scan does not stop at a match, so several rows for one step would run in table
// order.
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
        // Works on a copy, so a part that registers another for the same step does not disturb the
        // loop; the newcomer runs the next time the step is taken.
        parts = registered.steps[IndexOf(step)];
    }
    // One failing part does not keep the others from their turn. If A and C of the parts A, B and
    // C throw, B and C still run, and the caller receives A's exception while C's is dropped.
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

// Sends the line to each sink in the order of registration, outside the mutex; without sinks it
// goes nowhere. Exceptions are not caught here, so one from a sink reaches the caller and ends the
// round.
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
