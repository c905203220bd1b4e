#pragma once
// The steps of the engine's start, its timer and its stop. The engine (kelvane_engine.cpp) owns the
// order in which it takes them; a step is made of the engine's own part (engine_steps.cpp) and the
// parts that subsystems register for it from their own folders, so that a subsystem joins a step
// without the engine knowing it:
//
//     const bool registered = RegisterEngineStep(EngineStep::OpenHistoryTable,
//                                                [](EngineContext& context) { ... });
//
// Threads: the Start steps run on the service thread, the start-up, timer and restart steps on the
// engine thread, the stop steps on the thread that calls CKelvaneEngine::Stop. Parts are registered
// before main (static registrars) or by a test before its engine starts; registering is guarded, and
// a step runs copies of the parts registered by then. A part may throw; the step still takes its
// other parts and then throws the first failure on, which the engine catches before the next step
// (Start fails on a throwing CreateLanguageResources or LoadConfiguration).
//
// Tests derive from EngineSteps to record the order of the steps and to replace the pauses.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class CKelvaneEngine;
class EngineContext;

enum class EngineStep {
    // Start, on the service thread. The language of the texts: "LANGUAGE=" on the command line,
    // else the user's "Language" value.
    CreateLanguageResources,
    // The whole configuration below the current registry root. LoadConfiguration takes the load
    // group steps below in their order, then the parts registered on LoadConfiguration itself; a
    // group that throws ends the load. SaveConfiguration does the same with the save group steps,
    // inside one registry transaction (see CKelvaneEngine::SaveConfiguration).
    LoadConfiguration,
    SaveConfiguration,

    // The load's groups, in the load's order. "Setup"'s "InstallProxies" is read and cleared before
    // the first of them.
    LoadHistorySettings,  // "HistoryDB"
    LoadDialer,           // "Dialer"
    LoadScheduler,        // "Scheduler"
    LoadAccounts,         // "UserDatabase"
    LoadCacheSettings,    // "Cache"
    LoadLocations,        // "Locations"
    LoadAssumptions,      // "DHCP\Assumptions"
    LoadRights,           // "DefaultRights" and "SystemRights"
    LoadEngineSettings,   // the engine's own "Settings" values
    LoadServices,         // "Services"
    // When "InstallProxies" was set: the first-run services of "Setup", then "Services" is saved.
    InstallDefaultServices,
    LoadLeases,  // "DHCP\Leases"

    // The save's groups, in the save's order.
    SaveHistorySettings,  // "HistoryDB"
    SaveDialer,           // "Dialer"
    SaveScheduler,        // "Scheduler"
    SaveLocations,        // "Locations"
    SaveAssumptions,      // "DHCP\Assumptions"
    SaveAccounts,         // "UserDatabase"
    SaveCacheSettings,    // "Cache"
    SaveServices,         // "Services"
    SaveRights,           // "DefaultRights" and "SystemRights"
    SaveEngineSettings,   // "AutoSaveChanges", then "DownstreamSOCKSConnectTimeout"
    SaveLeases,           // "DHCP\Leases": the bound and reserved leases

    // Start-up of the engine thread.
    // The MIB-II agent, without its trap thread.
    InitialiseMibAgent,
    ReadOperatingSystemVersion,
    LoadIcmp,
    // Makes the socket event window on the engine thread, so that every socket event and accept
    // callback runs there whichever thread makes the first socket.
    CreateSocketEventWindow,
    CreateBuiltInAccounts,
    StartLogWriter,
    OpenHistoryTable,
    CreateSchedulerThread,
    LoadCacheIndex,
    StartDialer,
    BuildInterfaceTable,
    // The log file of every service and the audit file of every user.
    OpenLogFiles,
    EnsureDefaultRights,
    CreateSystemServices,
    // Every service's StartUp, in the order of the service manager's map.
    StartServices,
    // When the dial-up library is loaded: the dialer monitor's AutoBind, ValidateBindings, StartUp.
    StartDialerMonitor,

    // The timer's work. TickMachines gives every client machine its tick under the machine table's
    // lock and drops a machine whose tick throws.
    TickMachines,
    SweepLeases,
    StartDnsCachePurge,
    SaveUserCounters,

    // Stop.
    // Ends every session of every service, so that no session outlives the service it runs for:
    // admission closes, every machine goes with its sessions, and the step waits for the session
    // threads (at most EngineSteps::kSessionThreadsWait ms).
    EndServiceSessions,
    // Every service's ShutDown, in the order of the service manager's map; then the map is emptied.
    ShutDownServices,
    ShutDownDialerMonitor,
    // Deletes every machine and empties the machine table.
    DeleteMachines,
    StopScheduler,
    // Closes the web cache, saving its index.
    CloseCache,
    // Hangs up every connection that the dialer dialled itself.
    StopDialer,
    DeleteAccounts,
    DeleteLocations,
    ClearSubscribers,
    StopLogWriter,
    DeleteLeases,
    // Restores the program's own texts.
    DeleteLanguageResources,

    // When the engine thread ends.
    FreeIcmp,
};

// The step's name as written above ("OpenHistoryTable").
const char* EngineStepName(EngineStep step);

// A subsystem's part of a step; `context` is the context of the engine that takes the step.
using EngineStepPart = std::function<void(EngineContext& context)>;
// Adds `part` to `step`, after the parts registered before it. Returns true, for static registrars.
bool RegisterEngineStep(EngineStep step, EngineStepPart part);

// What a group's save must hold before the configuration's registry transaction opens: the lock
// under which its object writes the registry on other paths (platform/registry.h's lock order).
// The holder keeps the lock until it is destroyed, after the transaction has ended.
using ConfigurationLock = std::function<std::shared_ptr<void>()>;
// Adds `lock`; a save takes the registered locks in their order, after the service manager's lock
// and before the engine's other ones (locations, assumptions, rights, accounts).
// Returns true, for static registrars.
bool RegisterConfigurationLock(ConfigurationLock lock);

// Where the dial-up manager's log lines go: `level`, then the line.
using DialerLogSink = std::function<void(DWORD level, const std::string& line)>;
// Adds `sink`; every line goes to every sink. Returns true, for static registrars.
bool RegisterDialerLog(DialerLogSink sink);

class EngineSteps {
  public:
    // How long the stop waits for the session threads to end.
    static constexpr DWORD kSessionThreadsWait = 30000;

    virtual ~EngineSteps() = default;

    // The engine whose subsystems the steps work on; set by the engine when it takes the steps.
    void Bind(CKelvaneEngine& engine) { m_Engine = &engine; }

    // Pauses of the start and stop orders.
    virtual void Sleep(DWORD ms);
    // Takes `step`: the engine's own part, then the registered parts in their order. The load and
    // the save take their group steps as their own part.
    virtual void Take(EngineStep step);
    // The locks that RegisterConfigurationLock registered, taken in their order.
    virtual std::vector<std::shared_ptr<void>> TakeConfigurationLocks();
    // A line for the dial-up manager's log at `level`: to every registered sink.
    virtual void DialerLog(DWORD level, const std::string& line);

  protected:
    CKelvaneEngine& Engine() { return *m_Engine; }
    // The engine's own part of `step`; nothing for a step that is only its subsystems'.
    void TakeOwnPart(EngineStep step);
    // The parts registered for `step`, each taken even when one before it threw; then the first
    // failure is thrown on.
    void TakeRegisteredParts(EngineStep step);

  private:
    CKelvaneEngine* m_Engine = nullptr;  // not owned: the engine owns the steps
};

}  // namespace kelvane
