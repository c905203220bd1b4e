#pragma once
// The engine: the one object (theEngine) that starts the gateway's subsystems in a fixed order, runs
// the engine thread with its 2000 ms timer and stops everything in a fixed order with fixed pauses.
// The subsystems are reached through EngineSteps (engine_steps.h).
//
// Threads: Start runs on the service thread; InitInstance, Run, OnTimer and OnRestartDialer on the
// engine thread; Stop on any thread (the dispatcher on a stop request, an administration session on
// the shutdown request). The engine is started once per process and never restarted after Stop.

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/engine_framework.h"
#include "engine/engine_steps.h"
#include "engine/engine_timer_rules.h"
#include "foundation/locale_thread.h"
#include "platform/append_file.h"
#include "platform/named_mutex.h"
#include "policy/account_link_directory.h"
#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/location_array.h"

namespace kelvane {

// Posted by the dial-up manager's thread when it fails again and again.
inline constexpr UINT WM_RESTART_DIALER = WM_USER + 11;

class CKelvaneEngine : public CLocaleThread {
  public:
    static constexpr UINT_PTR kTimerId = 1;

    // `steps` null means the subsystems' own steps.
    explicit CKelvaneEngine(std::unique_ptr<EngineSteps> steps = nullptr);
    ~CKelvaneEngine() override;

    // Names the registry root, copies the settings of the older installation once, writes "Version",
    // loads the configuration and starts the engine thread. False when the thread could not be made or
    // a step threw.
    bool Start();

    // Stops everything in order, then lets the engine thread end; with `exitProcess` the process ends
    // with exit code 0 afterwards. Blocks for the pauses of the order (at least 4 seconds with the
    // real steps). A second Stop waits behind the first for good.
    void Stop(bool exitProcess);

    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

    // Handlers of the engine's message map, on the engine thread.
    void OnTimer(UINT_PTR timerId);
    void OnRestartDialer();

    bool IsAutoSaveEnabled() const { return m_AutoSaveChanges; }
    bool IsDebugLogEnabled() const { return m_EnableDebugLogging; }
    // The consumer option that sends every service's, the dialer's and the scheduler's lines to
    // "Debug.log".
    void SetDebugLogging(bool enabled) { m_EnableDebugLogging = enabled; }
    // Closes "Debug.log" and, when debug logging is on, opens it again in the program folder; when it
    // cannot be opened, debug logging is switched off.
    void OpenDebugLog();
    std::shared_ptr<AppendFile> DebugLogFile() const;

    // "KelvaneEngineStarted", null until the engine thread has started up. Configuration saves try it
    // without waiting and are skipped while it is held.
    std::shared_ptr<NamedMutex> StartedMutex() const;

    // The engine's shared registries; each guards itself.
    CGroupMemberDatabase& UserDatabase() { return m_UserDatabase; }
    CLocationArray& Locations() { return m_Locations; }
    CEngineRights& Rights() { return m_Rights; }

    // Removes the user or group of that exact name from the account database, from every group and
    // from every location, and saves the locations, so that a later account of the same name inherits
    // nothing. False when there is no such account.
    bool RemoveAccount(const std::string& name);

    // The service manager and the context of the service and session framework. Start installs it
    // as the process's EngineContext.
    CEngineFramework& Framework() { return m_Framework; }

    UINT_PTR TimerId() const { return m_TimerId; }
    const EngineTimerRules& TimerRules() const { return m_TimerRules; }

  private:
    // Runs one step of an order; a step that throws is passed over.
    template <typename Step>
    void Guarded(Step step);

    CGroupMemberDatabase m_UserDatabase;
    CLocationArray m_Locations;
    CEngineRights m_Rights;
    // Answers the enciphered link's log-ons from m_UserDatabase while the engine exists.
    CAccountLinkDirectory m_LinkAccounts{m_UserDatabase};
    std::unique_ptr<EngineSteps> m_Steps;
    mutable std::mutex m_StateMutex;
    std::shared_ptr<AppendFile> m_DebugLogFile;
    std::atomic<bool> m_EnableDebugLogging{false};
    std::atomic<UINT_PTR> m_TimerId{0};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_AutoSaveChanges{false};
    std::shared_ptr<NamedMutex> m_StartedMutex;
    EngineTimerRules m_TimerRules;
    CEngineFramework m_Framework{*this};
};

// The engine of the process, built before main.
extern CKelvaneEngine theEngine;

}  // namespace kelvane
