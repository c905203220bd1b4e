#pragma once
// The engine's calls into its subsystems, one for each step of its start, its timer and its stop.
// The engine (kelvane_engine.h) owns the order; each subsystem fills in its own steps here as it
// joins. A step that has nothing to do yet does nothing.
//
// Threads: the Start steps run on the service thread, the start-up, timer and restart steps on the
// engine thread, the stop steps on the thread that calls CKelvaneEngine::Stop. A step may throw; the
// engine catches it and goes on with the next step.
//
// Tests derive from this class to record the order of the steps and to replace the pauses.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

class CKelvaneEngine;

class EngineSteps {
  public:
    // How long the stop waits for the session threads to end.
    static constexpr DWORD kSessionThreadsWait = 30000;

    virtual ~EngineSteps() = default;

    // The engine whose subsystems the steps work on; set by the engine when it takes the steps.
    void Bind(CKelvaneEngine& engine) { m_Engine = &engine; }

    // Pauses of the start and stop orders.
    virtual void Sleep(DWORD ms);

    // Start, on the service thread. CreateLanguageResources throwing makes the start fail.
    // The language of the texts: "LANGUAGE=" on the command line, else the user's "Language" value.
    virtual void CreateLanguageResources();
    // The whole configuration below the current registry root: so far the accounts, the locations,
    // the engine's rights and "DHCP\Assumptions", in that order (locations and assumptions name
    // accounts).
    virtual void LoadConfiguration();
    virtual void SaveConfiguration();
    // The scheduler's events under "Scheduler".
    virtual void SaveScheduler() {}

    // Start-up of the engine thread, in this order.
    // The MIB-II agent, without its trap thread.
    virtual void InitialiseMibAgent();
    virtual void ReadOperatingSystemVersion();
    virtual void LoadIcmp();
    // Makes the socket event window on the engine thread, so that every socket event and accept
    // callback runs there whichever thread makes the first socket.
    virtual void CreateSocketEventWindow();
    virtual void CreateBuiltInAccounts();
    virtual void StartLogWriter();
    virtual void OpenHistoryTable() {}
    virtual void CreateSchedulerThread() {}
    virtual void LoadCacheIndex() {}
    virtual void StartDialer() {}
    virtual void BuildInterfaceTable();
    // The log file of every service and the audit file of every user.
    virtual void OpenLogFiles();
    virtual void EnsureDefaultRights();
    virtual void CreateSystemServices();
    // Every service's StartUp, in the order of the service manager's map.
    virtual void StartServices();
    // When the dial-up library is loaded: the dialer monitor's AutoBind, ValidateBindings, StartUp.
    virtual void StartDialerMonitor() {}

    // The timer's work. TickMachines gives every client machine its tick under the machine table's
    // lock and drops a machine whose tick throws.
    virtual void TickMachines();
    virtual void SweepLeases() {}
    virtual void StartDnsCachePurge() {}
    virtual void SaveUserCounters();
    // A line for the dial-up manager's log at `level`.
    virtual void DialerLog(DWORD level, const std::string& line);

    // Stop, in this order (the pauses come between them).
    // Ends every session of every service, so that no session outlives the service it runs for:
    // admission closes, every machine goes with its sessions, and the step waits for the session
    // threads (at most kSessionThreadsWait ms).
    virtual void EndServiceSessions();
    // Every service's ShutDown, in the order of the service manager's map; then the map is emptied.
    virtual void ShutDownServices();
    virtual void ShutDownDialerMonitor() {}
    // Deletes every machine and empties the machine table.
    virtual void DeleteMachines();
    virtual void StopScheduler() {}
    // Closes the web cache, saving its index.
    virtual void CloseCache() {}
    // Hangs up every connection that the dialer dialled itself.
    virtual void StopDialer() {}
    virtual void DeleteAccounts();
    virtual void DeleteLocations();
    virtual void ClearSubscribers();
    virtual void StopLogWriter();
    virtual void DeleteLeases() {}
    // Restores the program's own texts.
    virtual void DeleteLanguageResources();

    // When the engine thread ends.
    virtual void FreeIcmp();

  protected:
    CKelvaneEngine& Engine() { return *m_Engine; }

  private:
    CKelvaneEngine* m_Engine = nullptr;  // not owned: the engine owns the steps
};

}  // namespace kelvane
