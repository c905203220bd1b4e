#pragma once
// The engine: the one object (theEngine) that starts the gateway's subsystems in a fixed order, runs
// the engine thread with its 2000 ms timer and stops everything in a fixed order with fixed pauses.
// The steps are EngineSteps' (engine_steps.h): the engine's own part of each and the parts that
// subsystems register.
//
// Threads: Start runs on the service thread; InitInstance, Run, OnTimer and OnRestartDialer on the
// engine thread; Stop on any thread (the dispatcher on a stop request, an administration session on
// the shutdown request). The engine is started once per process and never restarted after Stop.

#include <atomic>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/consumer_options.h"
#include "engine/dhcp_lease_table.h"
#include "engine/engine_framework.h"
#include "engine/engine_host_resolver.h"
#include "engine/engine_steps.h"
#include "engine/engine_timer_rules.h"
#include "engine/machine_map.h"
#include "engine/sys_info.h"
#include "foundation/language_resources.h"
#include "foundation/locale_thread.h"
#include "foundation/lockable_string_map.h"
#include "platform/append_file.h"
#include "platform/named_mutex.h"
#include "policy/account_link_directory.h"
#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/location_array.h"

namespace kelvane {

class CFilterComponent;
class CSession;

// Posted by the dial-up manager's thread when it fails again and again.
inline constexpr UINT WM_RESTART_DIALER = WM_USER + 11;

class DialingSession;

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

    // The language resources of the engine's life (Start to Stop): made once, deleted once.
    void CreateLanguageResources();
    void DeleteLanguageResources();
    // The language in use; empty when the program's own texts are.
    std::string GetLanguage() const;

    bool IsAutoSaveEnabled() const { return m_AutoSaveChanges; }
    DWORD DownstreamSOCKSConnectTimeout() const { return m_DownstreamSOCKSConnectTimeout; }
    // "DownstreamSOCKSConnectTimeout" and "AutoSaveChanges" under "Settings": read with the
    // configuration, written with it (in the save's order, "AutoSaveChanges" first).
    void LoadEngineSettings();
    void SaveEngineSettings();
    // Reads "InstallProxies" under "Setup" and at once writes it back as 0, so that the first-run
    // services are made once; the first step of every load.
    void ReadInstallProxies();
    // Whether the last ReadInstallProxies found it set.
    bool InstallProxiesRequested() const { return m_InstallProxies; }
    // The first-run services that "Setup" names, added to the service manager in the installer's
    // order (default_services.cpp). A class the program does not hold is skipped with a diagnostic.
    void InstallDefaultServices();
    // The whole configuration as one registry transaction (engine_configuration.cpp). Skipped while
    // another thread holds the started mutex: the stop (for good), or another save, which then runs
    // once more so that the change that asked for this save is written too. A failure keeps nothing
    // of the save and alerts the administrators (event 90). Never throws.
    ConfigurationSave SaveConfiguration();
    // The reload that an administration client asks for: the load again, each group replacing what
    // it held. Throws its failure.
    void ReloadConfiguration();
    // Whether the engine thread has started up (the started mutex exists).
    bool IsRunning() const { return StartedMutex() != nullptr; }
    // The consumer options (m_ConsumerOptions): the construction values until request 171 sets them.
    ConsumerOptions GetConsumerOptions() const;
    void SetConsumerOptions(const ConsumerOptions& options);
    // The consumer option EnableDebugLogging, which sends every service's, the dialer's and the
    // scheduler's lines to "Debug.log".
    bool IsDebugLogEnabled() const;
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

    // Removes the user or group of that exact name from the account database, from every group,
    // location, assumption and right's recipients, and saves what changed, so that a later account of
    // the same name inherits nothing. False when there is no such account.
    bool RemoveAccount(const std::string& name);

    // "DHCP\Assumptions": computer name to user name.
    CLockableStringMap& Assumptions() { return m_Assumptions; }
    // The DHCP leases the gateway handed out: loaded and saved with the configuration, swept by the
    // timer, emptied at the stop.
    DHCPLeaseTable& Leases() { return m_Leases; }
    // Under the assumptions map's lock: empties it, then enters every text value of "DHCP\Assumptions"
    // whose text names a user; other values are skipped.
    void LoadAssumptions();
    // Deletes "DHCP\Assumptions" and writes every entry as a text value named by the computer name.
    void SaveAssumptions();

    // The machine table and the operations on machines and accounts (engine_machines.cpp).
    CMachineMap& Machines() { return m_Machines; }
    // Admits `session` in the session's thread: finds or makes the machine of its client address,
    // decides a new machine's user and attaches the session. Events: 72 (from the user's choice)
    // before 71 for a new machine. False only after a failure, when the session has been ended.
    bool AllocateMachine(CSession& session);
    // Decides the machine's user: the lease's computer name in "DHCP\Assumptions", then the first
    // matching location, else "Guest"; level 1 for a user found, 0 for "Guest". Under the table's lock.
    void AssignMachineUser(CMachine& machine, const std::string& address);
    // Removes the machine of `address` from the table and deletes it.
    void RemoveMachine(const std::string& address);
    // Removes and deletes the machine of `address` when it has no sessions and no tick walks it.
    void RemoveMachineIfIdle(const std::string& address);
    // The account of that exact name when it is a group (`wantGroup`) or a user; null otherwise. The
    // database's lock is released on return: callers that use the account take it themselves.
    CFilterComponent* FindUserOrGroup(const std::string& name, bool wantGroup);
    // Removes the user (as RemoveAccount), then removes and deletes the first machine in the table's
    // order that counts as that user. Nothing when the name is not a user.
    void DeleteUser(const std::string& name);
    // Removes the assumptions and locations that name the account, then the account itself; the
    // result of the account's removal.
    bool DeleteGroup(const std::string& name);
    // Logs the session's machine on as `name` for the redirector client: with `useChallenge`, `secret`
    // must be the MD5 of challenge and password as 32 upper-case hexadecimal digits (level 2);
    // without, the password itself (level 1, and only a machine at level 0 takes the user over). A
    // session whose right asks for more than level 1 is refused a plain password; an account that is
    // not enabled is refused. Secrets are compared in constant time.
    bool AuthenticateUser(CSession& session, const std::string& name, const std::string& secret,
                          const std::string& challenge, bool useChallenge);
    // The engine's tick for the machines, under the table's lock: every machine's OnTick; afterwards
    // machines whose tick threw or that have no sessions left are removed.
    void TickMachines();
    // Deletes every machine (the engine's stop).
    void DeleteMachines();
    // The engine's stop: from here on no session is admitted, and every machine goes with its
    // sessions (end code 0xFFFFFFFF).
    void EndAllSessions();

    // The service manager and the context of the service and session framework. Start installs it
    // as the process's EngineContext.
    CEngineFramework& Framework() { return m_Framework; }

    UINT_PTR TimerId() const { return m_TimerId; }
    const EngineTimerRules& TimerRules() const { return m_TimerRules; }

  private:
    // The event log's line for a start that failed: the reason of `failure`.
    static void ReportLoadFailure(std::exception_ptr failure);
    // One attempt of SaveConfiguration, with the started mutex held (or not yet made).
    ConfigurationSave SaveOnce();
    // Runs one step of an order; a step that throws is passed over.
    template <typename Step>
    void Guarded(Step step);
    // Takes each step in turn, passing over one that throws.
    void TakeEach(std::initializer_list<EngineStep> steps);

    CGroupMemberDatabase m_UserDatabase;
    CLocationArray m_Locations;
    CEngineRights m_Rights;
    // Answers the enciphered link's log-ons from m_UserDatabase while the engine exists.
    CAccountLinkDirectory m_LinkAccounts{m_UserDatabase};
    std::unique_ptr<EngineSteps> m_Steps;
    mutable std::mutex m_StateMutex;
    std::shared_ptr<AppendFile> m_DebugLogFile;
    std::unique_ptr<CLanguageResources> m_Language;  // under m_StateMutex
    // Asked for every log line, so apart from m_StateMutex; taken after it, never before.
    mutable std::mutex m_OptionsMutex;
    ConsumerOptions m_ConsumerOptions;  // under m_OptionsMutex
    std::atomic<UINT_PTR> m_TimerId{0};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_AutoSaveChanges{false};
    std::atomic<DWORD> m_DownstreamSOCKSConnectTimeout{kDefaultDownstreamSOCKSConnectTimeout};
    std::atomic<bool> m_InstallProxies{false};
    // Set when Stop begins: from then on no save runs again.
    std::atomic<bool> m_StopBegun{false};
    // Set by a save skipped while another ran; the running one saves once more.
    std::atomic<bool> m_SaveAgain{false};
    std::shared_ptr<NamedMutex> m_StartedMutex;
    EngineTimerRules m_TimerRules;
    CEngineFramework m_Framework{*this};
    // ---- Host resolution, reachability, interface choice and the interface table ----
    // (host_resolution.cpp, interface_table.cpp). Addresses are IPv4 in host order; -1 is 0xFFFFFFFF.
    // Every operation runs on the calling thread; the table is built by the engine thread at start,
    // before any service starts, and only read afterwards.
  public:
    static constexpr DWORD kNoAddress = 0xFFFFFFFF;

    // The name cache's address for `host`, else the address of a dotted text, else (when a look-up
    // may go to the network now) the system's look-up, whose answer enters the name cache; -1 when
    // none answers. "255.255.255.255" counts as a name. Blocks in the look-up; never throws.
    DWORD ResolveHost(const std::string& host);
    // As ResolveHost without asking IsLookupAllowed. Throws X1SocketException 10022 with the
    // "HostnameLookupFailed" text when the name does not resolve. The socket class's resolver.
    DWORD ResolveHostOrThrow(const std::string& host);
    // Whether a name look-up may go to the network now: not while an automatic dial-up connection is
    // configured and none is up.
    bool IsLookupAllowed();
    // The dial-on-demand gate before `session` connects outward; its time-out checks pause
    // meanwhile. Passes the dial-up manager's X1SocketException on with its code and text.
    void CheckDialOnDemand(DialingSession& session);

    // ICMP is available between LoadIcmp and FreeIcmp (the engine thread's start and end).
    void LoadIcmp();
    void FreeIcmp();
    // One ICMP echo to `address` (TTL 6, no data, 2000 ms); true when the reply came. Blocks.
    bool Ping(DWORD address);
    // Whether the local address `localAddress` reaches `destination`'s network: the same classful
    // network at once; a private and a public address never; otherwise a connect to `port` that
    // connects, is refused or is timed out by the peer within `waitSeconds`. Blocks.
    bool ProbeReachable(const std::string& localAddress, DWORD destination, DWORD waitSeconds, WORD port);
    // The local address to use towards `host`, among the interfaces whose kind is in `kindMask`
    // (1 address, 2 dial-up, 4 loop-back); false when none fits. Sends no packet towards `host`
    // except the probes of interfaces that must be tried. Blocks.
    bool ChooseInterface(const std::string& host, WORD port, std::string& localAddress, DWORD kindMask);
    // Whether `name` is the gateway itself: its computer name (any case), an address of the
    // loop-back network, or the address of one of its interfaces other than dial-up connections.
    bool IsOwnAddress(const std::string& name);
    // The stream service of the gateway that listens at `address` (host order, as resolved) and
    // `port` when the address is one of the gateway's own; null otherwise and for kNoAddress.
    CService* FindOwnServiceAt(DWORD address, DWORD port);
    // IsOwnAddress for a resolved address (0.0.0.0/8 included); false for kNoAddress.
    bool IsOwnHostAddress(DWORD address);

    // Fills the interface table and the computer name from the machine (engine thread, at start).
    void BuildInterfaceTable();
    // The addresses configured on the machine's network adapters (neither loop-back nor dial-up).
    void GetAdapterAddresses(std::vector<std::string>& addresses);
    CSysInfo& SysInfo() { return m_SysInfo; }
    // Three or more entries in the interface table (read by the DHCP server).
    bool HasSeveralInterfaces() const { return m_SeveralInterfaces; }

  private:
    // Every recipient for `name` leaves the engine's and the services' rights; what changed is saved.
    void RemoveFromRights(const std::string& name);
    // Sets FacesInternet on the table's public entries; called with the table's lock held.
    void MarkInternetFacing(CLockableMap& table);

    CSysInfo m_SysInfo;
    std::atomic<bool> m_IcmpLoaded{false};
    std::atomic<bool> m_SeveralInterfaces{false};
    // theEngine answers the socket class's host look-ups for the whole process.
    EngineHostResolver m_HostResolver{*this};
    // ---- end of host resolution and interfaces ----

    CLockableStringMap m_Assumptions;
    DHCPLeaseTable m_Leases;
    // Set by EndAllSessions: AllocateMachine refuses every session.
    std::atomic<bool> m_AdmissionClosed{false};
    // Last: its machines use the accounts and the events when they go.
    CMachineMap m_Machines;
};

// The engine of the process, built before main.
extern CKelvaneEngine theEngine;

}  // namespace kelvane
