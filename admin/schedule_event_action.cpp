/*
 * Carries out one action of a scheduled event and moves its settings to and from the registry and
 * the archive. DoAction is the way in: it calls RunAction, which picks the work by the action's
 * number, and turns an exception into a log line chosen by FailureLineOf. The work methods take
 * their parameters from m_Settings, so the same text is a service name for one action and a
 * command line for another. Without a dialer or a web cache control, the actions that need one end
 * without a log line.
 */
#include "admin/schedule_event_action.h"

#include <cstring>
#include <mutex>

#include "admin/account_actions.h"
#include "admin/admin_texts.h"
#include "admin/history_database.h"
#include "admin/remote_control_service.h"
#include "admin/scheduler.h"
#include "engine/dialer_control.h"
#include "engine/engine_context.h"
#include "engine/machine_map.h"
#include "engine/service_manager.h"
#include "engine/web_cache_control.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/log_format.h"
#include "foundation/resource_string_tables.h"
#include "foundation/settings_table.h"
#include "platform/child_command.h"
#include "platform/clock.h"
#include "platform/command_words_parser.h"
#include "platform/program_folder.h"
#include "policy/group_member_database.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = admin_texts;

KELVANE_IMPLEMENT_DYNCREATE(CScheduleEventAction, CObject, 1)

namespace {

// Passes the user the key made of the user database's key and its own name, for a user named guest
// kUserDatabaseKey followed by "\guest". The caller holds the account database's lock.
void ResetAccount(CUser& user) {
    user.ResetAccounting(std::string(kUserDatabaseKey) + "\\" + user.GetName());
}

using S = ScheduleActionSettings;

// The registry and the archive share this one table, so a row added or changed here alters both
// stored forms.
constexpr SettingRow<S> kSettingRows[] = {
    DwordSetting(texts::kEventActionValue, &S::m_EventAction, 0, 0),
    TextSetting(texts::kEventDataValue, &S::m_EventData, "", 1),
    DwordSetting(texts::kBOOLDataValue, &S::m_BOOLData, 0, 2),
};

// The line an exception of the action is logged with (16); null for the export, which ends quietly.
const char* FailureLineOf(DWORD action) {
    // Numbers without a text of their own, such as 1, 12 and 14, share kDoActionFailure. DoAction
    // recognises the returned constants by address, so a case has to return the constant itself
    // and not a copy of its text.
    switch (action) {
        case KV_ACTION_SERVICE_STOPALL:
            return texts::kStopAllFailure;
        case KV_ACTION_SERVICE_STARTALL:
            return texts::kStartAllFailure;
        case KV_ACTION_DIALER_DIALPROFILE:
            return texts::kDialFailure;
        case KV_ACTION_DIALER_HANGUPPROFILE:
            return texts::kHangUpFailure;
        case KV_ACTION_LOGFILE_ROLLOVER:
            return texts::kLogRollOverFailure;
        case KV_ACTION_AUDITFILES_ROLLOVER:
            return texts::kAuditRollOverFailure;
        case KV_ACTION_ACCOUNTS_RESET:
            return texts::kResetFailure;
        case KV_ACTION_ACCOUNTS_RESETALL:
            return texts::kResetAllFailure;
        case KV_ACTION_ACCOUNTS_EXPORT:
            return nullptr;
        default:
            return texts::kDoActionFailure;
    }
}

// Runs `use` on every service of the manager under its lock.
template <class Use>
void ForEachService(Use use) {
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return;
    }
    // Held for the whole walk, the calls of `use` included. An exception from `use` ends the walk,
    // and the services after that one are not reached.
    std::lock_guard lock(*services);
    for (const auto& [name, element] : services->GetElements()) {
        use(static_cast<CService&>(*element));
    }
}

}  // namespace

void CScheduleEventAction::Serialize(CArchive& ar) {
    SerializeSettings<S>(ar, m_Settings, kSettingRows);
    // The name is not in the archive, so a load derives it from the number just read;
    // LoadFromRegistry does the same.
    if (!ar.IsStoring()) {
        m_Name = theResourceStringTables.GetActionName(m_Settings.m_EventAction);
    }
}

void CScheduleEventAction::SaveToRegistry(const std::string& key) {
    SaveSettings<S>(key.c_str(), m_Settings, kSettingRows);
}

void CScheduleEventAction::LoadFromRegistry(const std::string& key) {
    LoadSettings<S>(key.c_str(), m_Settings, kSettingRows);
    m_Name = theResourceStringTables.GetActionName(m_Settings.m_EventAction);
}

void CScheduleEventAction::DoAction(CScheduler& scheduler) {
    const DWORD action = m_Settings.m_EventAction;
    try {
        RunAction(scheduler);
    } catch (...) {
        // Every lock the action held was a scope's, so it has been released on the way here.
        const char* line = FailureLineOf(action);
        // The branches differ in what the text takes: kDoActionFailure the action's number,
        // kResetFailure the account's name, and the others nothing, so they are themselves passed
        // as the argument of "%s".
        if (line == texts::kDoActionFailure) {
            scheduler.WriteLog(CScheduler::kLogError, line, action);
        } else if (line == texts::kResetFailure) {
            scheduler.WriteLog(CScheduler::kLogError, line, m_Settings.m_EventData.c_str());
        } else if (line != nullptr) {
            scheduler.WriteLog(CScheduler::kLogError, "%s", line);
        }
    }
}

void CScheduleEventAction::RunAction(CScheduler& scheduler) {
    switch (m_Settings.m_EventAction) {
        case KV_ACTION_SERVICE_STOP:
        case KV_ACTION_SERVICE_START:
            // Both numbers share one method: 1 is not KV_ACTION_SERVICE_START and gives false, a
            // stop; 2 gives true, a start. The other pairs below work the same way.
            StopOrStartService(m_Settings.m_EventAction == KV_ACTION_SERVICE_START);
            return;
        case KV_ACTION_SERVICE_STOPALL:
        case KV_ACTION_SERVICE_STARTALL:
            StopOrStartAll(m_Settings.m_EventAction == KV_ACTION_SERVICE_STARTALL);
            return;
        case KV_ACTION_DIALER_DIALPROFILE:
        case KV_ACTION_DIALER_HANGUPPROFILE:
            DialOrHangUp(m_Settings.m_EventAction == KV_ACTION_DIALER_DIALPROFILE);
            return;
        case KV_ACTION_LOGFILE_ROLLOVER:
            RollOverLogFiles(scheduler);
            return;
        case KV_ACTION_AUDITFILES_ROLLOVER:
            RollOverAuditFiles();
            return;
        case KV_ACTION_ACCOUNTS_EXPORT:
            ExportAccounts(TheEngineContext().GetAccountDatabase(), m_Settings.m_EventData,
                           m_Settings.m_BOOLData != 0, LogTimeText(CurrentClock().WallTime()));
            return;
        case KV_ACTION_ACCOUNTS_RESET:
        case KV_ACTION_ACCOUNTS_RESETALL:
            ResetAccounts(m_Settings.m_EventAction == KV_ACTION_ACCOUNTS_RESETALL);
            return;
        case KV_ACTION_CACHE_PURGE:
            if (WebCacheControl* cache = TheWebCacheControl(); cache != nullptr) {
                cache->StartPurge();
            }
            return;
        case KV_ACTION_SESSIONS_TERMINATEALL:
            TerminateAllSessions();
            return;
        case KV_ACTION_COMMANDLINE_EXECUTE:
            ExecuteCommandLine(scheduler);
            return;
        case KV_ACTION_HISTORY_PURGE:
            theHistoryDatabase.PurgeOlderThanMaxDays();
            return;
        default:
            return;  // KV_ACTION_NONE, and any number above 15
    }
}

void CScheduleEventAction::StopOrStartService(bool start) {
    // An unknown name does nothing.
    TheEngineContext().WithServiceNamed(m_Settings.m_EventData, [start](CService& service) {
        if (start) {
            service.Start();
        } else {
            service.Stop();
        }
    });
}

void CScheduleEventAction::StopOrStartAll(bool start) {
    ForEachService([start](CService& service) {
        if (start) {
            service.Start();
        } else if (!service.IsKindOf(CRemoteControlService::RuntimeClass())) {
            // The remote control stays, so that an administrator can start the rest again.
            service.Stop();
        }
    });
}

void CScheduleEventAction::DialOrHangUp(bool dial) {
    // An unknown profile does nothing; the dialer looks the profile up again when it takes the request.
    if (DialerControl* dialer = TheDialerControl(); dialer != nullptr) {
        dialer->PostRequest(dial, m_Settings.m_EventData);
    }
}

// The service manager's lock is free again once ForEachService returns, so the scheduler's and the
// dialer's files are opened without it. An exception from a service's OpenLogFile ends the
// roll-over before these two are reached.
void CScheduleEventAction::RollOverLogFiles(CScheduler& scheduler) {
    ForEachService([](CService& service) { service.OpenLogFile(); });
    scheduler.OpenLogFile();
    if (DialerControl* dialer = TheDialerControl(); dialer != nullptr) {
        dialer->OpenLogFile();
    }
}

void CScheduleEventAction::RollOverAuditFiles() {
    TheEngineContext().GetAccountDatabase().OpenAuditLogs();
}

void CScheduleEventAction::ResetAccounts(bool all) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    // One lock covers the lookup and the reset, so that the user found stays in place in between;
    // for all accounts it covers the whole walk.
    std::lock_guard lock(accounts);
    if (!all) {
        // A name that is not a user does nothing.
        if (CUser* user = accounts.FindAs<CUser>(m_Settings.m_EventData); user != nullptr) {
            ResetAccount(*user);
        }
        return;
    }
    for (const auto& [name, account] : accounts.GetElements()) {
        // The cast gives null for an account that is no user, which is passed over.
        if (auto* user = dynamic_cast<CUser*>(account.get()); user != nullptr) {
            ResetAccount(*user);
        }
    }
}

// Ending the sessions waits for their threads, which may want the scheduler's Events lock. That is
// why events run only after DueEvents and FindEvent have released it.
void CScheduleEventAction::TerminateAllSessions() {
    if (CMachineMap* machines = TheEngineContext().GetMachines(); machines != nullptr) {
        machines->DeleteAll();
    }
}

void CScheduleEventAction::ExecuteCommandLine(CScheduler& scheduler) {
    // No shell sees the line: its words go to the program as they are.
    const int failure = StartDetachedCommand(ParseCommandWords(m_Settings.m_EventData),
                                             m_Settings.m_BOOLData != 0, ProgramFolder());
    // 0 means that the command was started; anything else is an error number that strerror turns
    // into text. How the command itself ends is not looked at here.
    if (failure != 0) {
        scheduler.WriteLog(CScheduler::kLogError, texts::kCommandFailed, m_Settings.m_EventData.c_str(),
                           std::strerror(failure));
    }
}

}  // namespace kelvane
