/*
 * Runs timed events on a thread of its own and keeps the events, settings and log file that go
 * with them. A tick goes from OnTimer to TestMinutes, which asks the minute walk for the minutes
 * to test and DueEvents for the events of each, then runs them without the Events lock. The lock
 * of m_Events guards the events, m_LogMutex the settings and the log file. WriteLog may take
 * m_LogMutex, which is not recursive, so code that holds it must not log.
 */
#include "admin/scheduler.h"

#include <algorithm>
#include <cstdarg>

#include "admin/admin_texts.h"
#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/day_log_file.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "foundation/log_manager.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = admin_texts;

KELVANE_IMPLEMENT_DYNCREATE(CScheduler, CObject, 1)

CScheduler theScheduler;

namespace {

using S = SchedulerSettings;

// Both settings are DWORDs, in registry and archive order alike. (The general settings table of
// foundation/settings_table.h, instantiated for a struct without texts, trips g++ 12's bounds
// analysis on its text branch.)
struct DwordRow {
    const char* m_RegistryName;
    DWORD S::*m_Member;
    DWORD m_Default;
};

// The default 47 is 1 + 2 + 4 + 8 + 32: it leaves out kLogError, whose lines then appear only
// while the engine's debug log is on.
constexpr DwordRow kSettingRows[] = {
    {texts::kLoggingEnabledValue, &S::m_LoggingEnabled, 1},
    {texts::kLogOptionsValue, &S::m_LogOptions, 47},
};

void SaveRows(const std::string& key, const S& settings) {
    for (const DwordRow& row : kSettingRows) {
        ConfigSetDWORD(key.c_str(), row.m_RegistryName, settings.*row.m_Member);
    }
}

void LoadRows(const std::string& key, S& settings) {
    for (const DwordRow& row : kSettingRows) {
        settings.*row.m_Member = ConfigGetDWORD(key.c_str(), row.m_RegistryName, row.m_Default);
    }
}

void SerializeRows(CArchive& ar, S& settings) {
    for (const DwordRow& row : kSettingRows) {
        if (ar.IsStoring()) {
            ar.WriteDWORD(settings.*row.m_Member);
        } else {
            settings.*row.m_Member = ar.ReadDWORD();
        }
    }
}

// The shape of a line of `level`; null for a level that writes nothing.
const char* LineShapeOf(DWORD level) {
    // A level is a single bit; a combination such as 3 matches no case and writes nothing.
    switch (level) {
        case CScheduler::kLogNormal:
        case CScheduler::kLogEvent:
        case CScheduler::kLogThread:
            return texts::kSchedulerLineNormal;
        case CScheduler::kLogDebug:
            return texts::kSchedulerLineDebug;
        case CScheduler::kLogConfigChanged:
            return texts::kSchedulerLineConfig;
        case CScheduler::kLogError:
            return texts::kSchedulerLineError;
        default:
            return nullptr;
    }
}

std::string EventsKey(const std::string& key) {
    return key + "\\" + texts::kEventsSubkey;
}

}  // namespace

CScheduler::CScheduler() = default;

CScheduler::~CScheduler() {
    RemoveAllEvents();
}

// Ten digits hold every DWORD, and the leading zeros make the map's text order the order of the
// Ids: 0000000007 comes before 0000000012.
std::string CScheduler::KeyOf(DWORD id) {
    std::string key;
    FormatString(key, texts::kEventKeyFormat, id);
    return key;
}

// ---- The thread ----

bool CScheduler::InitInstance() {
    // Comes first, since a line written before the file is open is dropped unless the engine's
    // debug log is on.
    OpenLogFile();
    // The thread's wait watches the timer beside the message queue, so that no tick waits for a
    // message and the thread stays the one that runs the events.
    try {
        m_Timer = std::make_unique<MinuteBoundaryTimer>();
        m_Timer->ArmNextMinute();
        // The callback uses m_Timer, so ExitInstance has to remove the source before it resets the
        // timer.
        m_TimerSource = AddWaitSource(m_Timer->Fd(), [this] {
            if (m_Timer->Consume()) {
                OnTimer();
            }
        });
    } catch (const std::exception& failure) {
        // The thread stays for forced events and its stop; only the timed ones cannot run.
        WriteLog(kLogError, texts::kNoTimer, failure.what());
    }
    WriteLog(kLogThread, "%s", texts::kSchedulerStarted);
    return true;
}

int CScheduler::ExitInstance() {
    if (m_TimerSource != 0) {
        RemoveWaitSource(m_TimerSource);
    }
    m_TimerSource = 0;
    m_Timer.reset();
    WriteLog(kLogThread, "%s", texts::kSchedulerStopping);
    return CLocaleThread::ExitInstance();
}

void CScheduler::Stop() {
    // The thread takes the quit message in its own loop, so a tick in progress runs to its end
    // first.
    PostThreadMessage(WM_QUIT, 0, 0);
}

void CScheduler::OnTimer() {
    try {
        TestMinutes();
    } catch (...) {
        WriteLog(kLogDebug, "%s", texts::kOnTimerFailure);
        WriteLog(kLogNormal, "%s", texts::kOnTimerFailure);
    }
}

void CScheduler::TestMinutes() {
    // Advance marks the minutes as tested before an event runs, so after an exception that ends
    // the tick, its remaining events are not made up at the next one.
    const ScheduleMinuteWalk::Step step = m_Walk.Advance(CurrentClock().WallTime());
    if (step.skipped != 0) {
        WriteLog(kLogEvent, texts::kMinutesSkipped, static_cast<long long>(step.skipped));
    }
    for (const CDateTime& minute : step.minutes) {
        // The due events are gathered anew for each minute, so a change made while an earlier
        // minute's events ran is seen.
        for (const std::shared_ptr<CScheduleEvent>& event : DueEvents(minute)) {
            event->DoEvent(*this);
            WriteLog(kLogEvent, texts::kEventProcessed, event->m_Settings.m_Description.c_str());
        }
    }
}

std::vector<std::shared_ptr<CScheduleEvent>> CScheduler::DueEvents(const CDateTime& minute) {
    std::vector<std::shared_ptr<CScheduleEvent>> due;
    std::lock_guard lock(m_Events);
    for (const auto& [key, event] : m_Events.GetElements()) {
        if (event->IsDue(minute)) {
            due.push_back(event);
        }
    }
    return due;
}

// ---- The events ----

void CScheduler::ForceEvent(const std::string& key) {
    const std::shared_ptr<CScheduleEvent> event = FindEvent(key);
    if (event == nullptr) {
        return;
    }
    // Runs on the caller's thread and without the Events lock; IsDue is not asked, so the event's
    // time plays no part.
    event->DoEvent(*this);
    WriteLog(kLogEvent, texts::kEventForced, event->m_Settings.m_Description.c_str());
}

void CScheduler::AddEvent(std::unique_ptr<CScheduleEvent> event) {
    // Held from the choice of the Id to the insertion, so that two threads cannot be given the
    // same new Id. GetNextEventId takes it again, which the recursive lock allows.
    std::lock_guard lock(m_Events);
    if (event->m_Settings.m_Id == 0) {
        event->m_Settings.m_Id = GetNextEventId();
    }
    const std::string key = KeyOf(event->m_Settings.m_Id);
    m_Events.GetElements().insert_or_assign(key, std::shared_ptr<CScheduleEvent>(std::move(event)));
}

DWORD CScheduler::GetNextEventId() {
    std::lock_guard lock(m_Events);
    DWORD highest = 0;
    for (const auto& [key, event] : m_Events.GetElements()) {
        highest = std::max(highest, event->m_Settings.m_Id);
    }
    // Gaps are not filled: Ids 1 and 5 give 6.
    return highest + 1;
}

void CScheduler::RemoveAllEvents() {
    std::lock_guard lock(m_Events);
    m_Events.GetElements().clear();
}

std::shared_ptr<CScheduleEvent> CScheduler::FindEvent(const std::string& key) {
    std::lock_guard lock(m_Events);
    const auto found = m_Events.GetElements().find(key);
    return found == m_Events.GetElements().end() ? nullptr : found->second;
}

std::size_t CScheduler::GetEventCount() {
    std::lock_guard lock(m_Events);
    return m_Events.GetElements().size();
}

// ---- The forms ----

void CScheduler::Serialize(CArchive& ar) {
    std::lock_guard lock(m_Events);
    try {
        // Works on a copy: a load sets the settings only after the events have loaded, so a
        // failure leaves both as they were.
        SchedulerSettings settings = GetSettings();
        SerializeRows(ar, settings);
        if (ar.IsStoring()) {
            m_Events.Serialize(ar);
            return;
        }
        m_Events.Serialize(ar);
        // The map records its failure on the archive and does not throw it, so it is thrown again
        // here to skip SetSettings.
        if (ar.HasFailed()) {
            throw *ar.GetFailure();
        }
        SetSettings(settings);
    } catch (const CArchiveException& failure) {
        WriteLog(kLogError, "%s", texts::kSchedulerSerializeFailure);
        ar.MarkFailed(failure);
    } catch (...) {
        WriteLog(kLogError, "%s", texts::kSchedulerSerializeFailure);
        ar.MarkFailed(CArchiveException(CArchiveException::Cause::ElementFailed, "scheduler"));
    }
}

void CScheduler::SaveToRegistry(const std::string& key) {
    RegistryTransaction transaction;
    // Without this, the subkeys of deleted events would stay and come back at the next load.
    ConfigDeleteKey(key.c_str());
    SaveRows(key, GetSettings());
    {
        std::lock_guard lock(m_Events);
        for (const auto& [eventKey, event] : m_Events.GetElements()) {
            event->SaveToRegistry(EventsKey(key) + "\\" + eventKey);
        }
    }
    transaction.Commit();
}

void CScheduler::LoadFromRegistry(const std::string& key) {
    // Load only adds: without this a reload would keep the events deleted meanwhile.
    RemoveAllEvents();
    SchedulerSettings settings;
    LoadRows(key, settings);
    SetSettings(settings);
    const std::string events = EventsKey(key);
    for (const std::string& subkey : ConfigSubkeyNames(events.c_str())) {
        auto event = std::make_unique<CScheduleEvent>();
        event->LoadFromRegistry(events + "\\" + subkey);
        // The event is filed under the Id it loaded, not under the subkey's name; an Id of 0 gets
        // a new one.
        AddEvent(std::move(event));
    }
}

// ---- The log ----

SchedulerSettings CScheduler::GetSettings() const {
    std::lock_guard lock(m_LogMutex);
    return m_Settings;
}

void CScheduler::SetSettings(const SchedulerSettings& settings) {
    std::lock_guard lock(m_LogMutex);
    m_Settings = settings;
}

void CScheduler::OpenLogFile() {
    std::shared_ptr<AppendFile> file;
    try {
        if (GetSettings().m_LoggingEnabled != 0) {
            file = OpenDayLogFile(texts::kSchedulerLogName);
        }
    } catch (...) {
        file = nullptr;
    }
    // Taken only after the file is open, so that threads writing lines do not wait for the
    // opening.
    std::lock_guard lock(m_LogMutex);
    if (!file) {
        // Off until the next OpenLogFile finds the file.
        m_Settings.m_LoggingEnabled = 0;
    }
    // A WriteLog that copied the old pointer can still finish its line; the old file goes with its
    // last holder.
    m_LogFile = std::move(file);
}

void CScheduler::WriteLog(DWORD level, const char* format, ...) {
    const char* shape = LineShapeOf(level);
    if (shape == nullptr) {
        return;
    }
    EngineContext& engine = TheEngineContext();
    std::shared_ptr<AppendFile> file;
    if (engine.IsDebugLogEnabled()) {
        file = engine.DebugLogFile();
    } else {
        std::lock_guard lock(m_LogMutex);
        if ((m_Settings.m_LogOptions & level) != 0) {
            file = m_LogFile;
        }
    }
    if (!file) {
        return;
    }
    const std::string time = LogTimeText(CurrentClock().WallTime());
    // The shape of this level is given the time alone, so `format` and its arguments are not used.
    if (level == kLogConfigChanged) {
        CLogManager::Log(file, shape, time.c_str());
        return;
    }
    std::string message;
    va_list args;
    va_start(args, format);
    FormatV(message, format, args);
    va_end(args);
    // Escaping comes after formatting, so it also covers text that came in through the arguments.
    CLogManager::Log(file, shape, time.c_str(), EscapeLogField(message).c_str());
}

}  // namespace kelvane
