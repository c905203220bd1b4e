#pragma once
// CDialer: the dial-up manager, theDialer. It brings a connection of the dial-up layer
// (platform/ras_api.h) up when a client's outward connection needs one, hangs it up when it has been
// idle long enough, and dials or hangs up on request of the administration client and the scheduler.
// It holds one profile per phonebook entry, the settings that govern dialling, the local sites that
// never need a connection, and its log "<LogFileDirectory>/Dialer.<ddMmmyy>.log". It is the engine's
// DialUpManager from its first Start.
//
// Registry form, under "Dialer": "LoggingEnabled" (1), "LogOptions" (1), "TimerInterval" (2),
// "RasdialTimeout" (120000), "TimeBetweenRetries" (1000), "UseSynchronousRasdial" (0),
// "EnablePrimary" (0), "EnableSecondary" (0), "Primary" and "Secondary" (REG_SZ, ""),
// "EnableRemoteDisconnect" (1), "IdleTrafficLevel" (60), "CheckTCPConnectionsOnIdle" (1), the
// profiles under "Dialer\Profiles\<name>", and the local sites as DWORD values 0 named by the site
// under "Dialer\LocalSites". Archive form: the profile count (32 bits), each profile's name and form,
// the phonebook entries and the local sites (a count, then the texts), LoggingEnabled, LogOptions,
// TimerInterval, UseSynchronousRasdial, RasdialTimeout, TimeBetweenRetries, EnablePrimary,
// EnableSecondary, Primary, Secondary, EnableRemoteDisconnect. Loading it merges the profiles.
//
// Threads: the dialer's own thread runs the 1000 ms timer and the requests (WM_USER+63); each dial or
// hang-up request runs on a short worker thread; the gate runs on the session's thread; the layer's
// notifications arrive on its thread; every query may come from any thread. Locks: the Profiles
// lock, then a profile's own lock, then the phonebook or connections lock. The gate
// holds the Profiles lock only to choose; it dials without it, so the timer, the look-up test and
// queries go on during a dial.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dial_up_manager.h"
#include "foundation/locale_thread.h"
#include "netservices/dialer_profile.h"
#include "platform/append_file.h"
#include "platform/ras_api.h"

namespace kelvane {

class CArchive;
class CSession;

// The request message of the dialer's thread: wParam 1 dials, 0 hangs up.
inline constexpr UINT WM_DIALER_REQUEST = WM_USER + 63;
// The engine's restart of the dialer.
inline constexpr UINT WM_DIALER_RESTART = WM_USER + 11;

struct DialerSettings {
    DWORD m_LoggingEnabled = 1;
    DWORD m_LogOptions = 1;
    DWORD m_TimerInterval = 2;
    DWORD m_RasdialTimeout = 180000;
    DWORD m_TimeBetweenRetries = 1000;
    DWORD m_UseSynchronousRasdial = 0;
    DWORD m_EnablePrimary = 0;
    DWORD m_EnableSecondary = 0;
    std::string m_Primary;
    std::string m_Secondary;
    DWORD m_EnableRemoteDisconnect = 1;
    DWORD m_IdleTrafficLevel = 60;
    DWORD m_CheckTCPConnectionsOnIdle = 1;
};

class CDialer : public DialUpManager {
  public:
    static constexpr DWORD kTimerPeriodMs = 1000;
    static constexpr DWORD kMaxExceptionsPerTick = 20;
    static constexpr DWORD kLogNormal = 1;
    static constexpr DWORD kLogDebug = 2;

    CDialer();
    ~CDialer() override;

    // Loads the layer; when loaded, refreshes the phonebook; then starts the dialer thread (which ends
    // at once without the layer). Installs the dialer as the engine's dial-up manager.
    void Start();
    // Hangs up what the dialer dialled and ends its thread. Keeps the profiles with `keepProfiles`
    // (a restart); otherwise deletes them and frees the layer.
    void Stop(bool keepProfiles = false);
    // Asks the engine thread to restart the dialer (WM_USER+11); the restart's stop keeps the
    // profiles. The request goes to the thread SetRestartThread named (the engine's StartDialer).
    void RequestRestart();
    void SetRestartThread(DWORD engineThread) { m_RestartThread = engineThread; }
    // True once, after RequestRestart, for the restart's stop.
    bool TakeRestartPending() { return m_RestartPending.exchange(false); }

    // Throws CArchiveException.
    void Serialize(CArchive& ar);
    virtual void SaveToRegistry(const std::string& key);
    virtual void LoadFromRegistry(const std::string& key);

    // ---- DialUpManager ----
    bool IsLoaded() override { return m_RasLoaded.load(); }
    bool IsPrimaryEnabled() override;
    ProfileStates ReadProfileStates() override;
    void CheckDialFirst(DialingSession& session) override;
    bool GetConnectionAddress(const std::string& entry, std::string& address) override;
    bool IsEntryOnline(const std::string& entry) override;
    bool HasConnectedEntry(const std::string& entry) override;
    std::vector<std::string> ActiveConnectionAddresses() override;
    std::vector<std::string> RefreshPhonebookEntries() override;
    bool GetSystemAutodial() override;
    void SetSystemAutodial(bool enabled) override;

    // Makes the profiles match the phonebook entries.
    void SyncProfiles();
    void AddProfile(std::shared_ptr<CDialerProfile> profile);
    void RemoveProfile(const std::string& name);
    // The profile of that name, or null.
    std::shared_ptr<CDialerProfile> FindProfile(const std::string& name);
    std::vector<std::shared_ptr<CDialerProfile>> ProfilesInOrder();
    // Holds the profiles' lock and then every profile's, as the save takes them, until the holder
    // goes: what a whole-configuration save takes before its registry transaction opens.
    std::shared_ptr<void> HoldProfiles();
    // Refills the connection list; its count, 0 on failure.
    DWORD EnumConnections();
    // The first active connection of `entry` (letter case ignored); false when none.
    bool FindConnection(const std::string& entry, RASCONN& connection);
    bool GetProjectedAddress(HRASCONN connection, std::string& address);

    // Posts a dial (`dial`) or hang-up request for the profile of `name` to the dialer's thread.
    bool PostRequest(bool dial, const std::string& name);
    // The handler of WM_USER+63; the request's profile is looked up again by the worker.
    void OnDialerRequest(WPARAM wParam, LPARAM lParam);
    void OnTimer();
    // An exception escaped a message handler of the dialer's thread; more than 20 between two timer
    // ticks ask for a restart.
    void OnLoopException();

    // The layer's notification of an asynchronous dial.
    void RasDialNotifier(HRASCONN connection, RASCONNSTATE state, DWORD error);
    // Registers and forgets the profile that an asynchronous dial of `connection` belongs to. Dial
    // starts the dial and enters its handle under LockDialingProfiles, so that no notification
    // comes before the profile is known.
    std::unique_lock<std::mutex> LockDialingProfiles() { return std::unique_lock(m_DialingMutex); }
    void EnterDialingProfile(HRASCONN connection, std::shared_ptr<CDialerProfile> profile);
    void RemoveDialingProfile(HRASCONN connection);

    // A line at `level` (1 normal, 2 debug) to the dialer log or the engine's debug log.
    void Log(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void OpenLogFile();

    DialerSettings GetSettings() const;
    void SetSettings(const DialerSettings& settings);
    std::vector<std::string> GetLocalSites() const;
    void SetLocalSites(std::vector<std::string> sites);
    std::vector<std::string> GetPhonebookEntries() const;
    // The request lock of Dial.
    std::mutex& DialerRequestsLock() { return m_DialerRequests; }

  private:
    class DialerThread;
    friend class DialerThread;

    bool LoadRasApi();
    void StartWorker(bool dial, std::string name);
    void WaitForWorkers();
    // Ends the dialer's thread and waits for the request workers.
    void EndThreadAndWorkers();
    void LoadProfilesFromArchive(CArchive& ar);
    // Copies the map's profiles into the list that IsEntryOnline reads; under the Profiles lock.
    void PublishProfiles();
    std::vector<std::shared_ptr<CDialerProfile>> PublishedProfiles() const;

    mutable std::mutex m_SettingsMutex;
    DialerSettings m_Settings;
    std::vector<std::string> m_LocalSites;

    std::atomic<bool> m_RasLoaded{false};
    std::unique_ptr<RasModule> m_RasModule;

    // The Profiles lock.
    std::recursive_mutex m_ProfilesLock;
    std::map<std::string, std::shared_ptr<CDialerProfile>> m_Profiles;

    mutable std::mutex m_PublishedMutex;
    std::shared_ptr<const std::vector<std::shared_ptr<CDialerProfile>>> m_Published;

    mutable std::mutex m_PhonebookLock;
    std::vector<std::string> m_PhonebookEntries;
    std::mutex m_ConnectionsLock;
    std::vector<RASCONN> m_Connections;
    std::mutex m_DialerRequests;

    std::mutex m_DialingMutex;
    std::map<HRASCONN, std::shared_ptr<CDialerProfile>> m_DialingProfiles;

    std::mutex m_LogMutex;
    std::shared_ptr<AppendFile> m_LogFile;

    std::mutex m_ThreadMutex;
    std::unique_ptr<DialerThread> m_Thread;
    std::atomic<DWORD> m_RestartThread{0};
    std::atomic<bool> m_RestartPending{false};
    std::atomic<DWORD> m_ExceptionsThisTick{0};
    std::uint64_t m_Ticks = 0;
    std::uint64_t m_LastIdlePassEnd = 0;
    bool m_IdlePassDone = false;

    std::mutex m_RequestsMutex;
    std::map<LPARAM, std::string> m_PendingRequests;
    LPARAM m_LastRequest = 0;

    std::mutex m_WorkersMutex;
    std::condition_variable m_WorkersEnded;
    int m_Workers = 0;
};

// The process's dialer.
extern CDialer theDialer;

}  // namespace kelvane
