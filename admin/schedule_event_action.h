#pragma once
// CScheduleEventAction: one action of a scheduled event, its number, its parameter text and its
// switch (see the KV_ACTION_ numbers below for what each does with them).
//
// Registry form below "<event key>\Action<n>": "EventAction" (DWORD, 0), "EventData" (REG_SZ, ""),
// "BOOLData" (DWORD, 0). Archive form: EventAction, EventData, BOOLData. The display name comes from
// the vocabulary (texts 32104 to 32119) and is neither stored nor sent.
//
// Threads: an action has no lock of its own; its event's action array guards it. DoAction runs on
// the scheduler's thread, or on an administration thread for a forced event; it takes the lock of
// what it touches (service manager, dial-up profiles, account database, machine table) one at a time
// and catches every exception, logging it to the scheduler's log.

#include <string>

#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CScheduler;

inline constexpr DWORD KV_ACTION_NONE = 0;
inline constexpr DWORD KV_ACTION_SERVICE_STOP = 1;
inline constexpr DWORD KV_ACTION_SERVICE_START = 2;
inline constexpr DWORD KV_ACTION_SERVICE_STOPALL = 3;
inline constexpr DWORD KV_ACTION_SERVICE_STARTALL = 4;
inline constexpr DWORD KV_ACTION_DIALER_DIALPROFILE = 5;
inline constexpr DWORD KV_ACTION_DIALER_HANGUPPROFILE = 6;
inline constexpr DWORD KV_ACTION_LOGFILE_ROLLOVER = 7;
inline constexpr DWORD KV_ACTION_AUDITFILES_ROLLOVER = 8;
inline constexpr DWORD KV_ACTION_ACCOUNTS_EXPORT = 9;
inline constexpr DWORD KV_ACTION_ACCOUNTS_RESET = 10;
inline constexpr DWORD KV_ACTION_ACCOUNTS_RESETALL = 11;
inline constexpr DWORD KV_ACTION_CACHE_PURGE = 12;
inline constexpr DWORD KV_ACTION_SESSIONS_TERMINATEALL = 13;
inline constexpr DWORD KV_ACTION_COMMANDLINE_EXECUTE = 14;
inline constexpr DWORD KV_ACTION_HISTORY_PURGE = 15;

struct ScheduleActionSettings {
    DWORD m_EventAction = KV_ACTION_NONE;
    std::string m_EventData;
    DWORD m_BOOLData = 0;
};

class CScheduleEventAction : public CObject {
    KELVANE_DECLARE_DYNCREATE(CScheduleEventAction)

  public:
    CScheduleEventAction() = default;

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key);
    virtual void LoadFromRegistry(const std::string& key);

    // Carries the action out; `scheduler` takes its log lines. Never throws.
    void DoAction(CScheduler& scheduler);

    // The display name of the action's number; empty for a number above 15.
    std::string m_Name;
    ScheduleActionSettings m_Settings;

  private:
    void RunAction(CScheduler& scheduler);
    void StopOrStartService(bool start);
    void StopOrStartAll(bool start);
    void DialOrHangUp(bool dial);
    void RollOverLogFiles(CScheduler& scheduler);
    void RollOverAuditFiles();
    void ResetAccounts(bool all);
    void TerminateAllSessions();
    void ExecuteCommandLine(CScheduler& scheduler);
};

}  // namespace kelvane
