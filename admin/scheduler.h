#pragma once
// CScheduler: the scheduler, theScheduler: a thread that tests its timed events at every whole
// minute and runs those that are due, its log file, and its events in the registry under
// "Scheduler".
//
// Registry form under the key ("Scheduler"): "LoggingEnabled" (DWORD, 1), "LogOptions" (DWORD, 47),
// and one subkey per event below "<key>\Events", named by the event's Id as "%010u". Archive form:
// LoggingEnabled, LogOptions, then the events' map form (CScheduleEventMap).
//
// Log file: "<LogFileDirectory>/Scheduler.<ddMmmyy>.log", opened by OpenLogFile while LoggingEnabled
// is set. A line is written when its level's bit is in LogOptions (levels 1, 2, 4, 8, 16, 32); while
// the engine's debug log is on, every line goes to "Debug.log" instead, whatever the mask says.
//
// The timer: the thread wakes at every whole minute of the wall clock (MinuteBoundaryTimer) and
// tests the minutes that ScheduleMinuteWalk gives, each minute once. The time it tests is
// CurrentClock()'s, so that tests drive minutes by calling OnTimer with a clock of their own.
//
// Threads: the scheduler's thread runs the timer; administration threads change, save, serialise and
// force events; the engine's threads start and stop it. Every use of Events holds its lock, but the
// actions of due events run after it is released, on events kept alive by their shared ownership:
// ending all sessions, or stopping a service, waits for session threads, which may be waiting for
// that lock. Lock order: Events, then an event's actions; an action takes the lock of what it
// touches with neither held by the scheduler's own walk.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "admin/schedule_event.h"
#include "admin/schedule_event_map.h"
#include "admin/schedule_minute_walk.h"
#include "foundation/locale_thread.h"
#include "foundation/object.h"
#include "platform/append_file.h"
#include "platform/minute_boundary_timer.h"
#include "platform/thread_messages.h"

namespace kelvane {

struct SchedulerSettings {
    DWORD m_LoggingEnabled = 1;
    DWORD m_LogOptions = 47;
};

class CScheduler : public CLocaleThread, public CObject {
    KELVANE_DECLARE_DYNCREATE(CScheduler)

  public:
    // Log levels.
    static constexpr DWORD kLogNormal = 1;
    static constexpr DWORD kLogEvent = 2;
    static constexpr DWORD kLogDebug = 4;
    static constexpr DWORD kLogConfigChanged = 8;
    static constexpr DWORD kLogError = 16;
    static constexpr DWORD kLogThread = 32;

    CScheduler();
    ~CScheduler() override;

    // The thread: opens the log, starts the minute timer; ExitInstance logs the stop.
    bool InitInstance() override;
    int ExitInstance() override;
    // Asks the thread to end; returns at once. Any thread.
    void Stop();

    // One tick: tests the minutes the walk gives for CurrentClock()'s time and runs the due events.
    // Never throws.
    void OnTimer();
    // Runs the event of `key` ("%010u") at once; an unknown key does nothing.
    void ForceEvent(const std::string& key);
    // Stores `event` under its Id (a new Id from GetNextEventId when it has none), replacing an
    // event of that Id.
    void AddEvent(std::unique_ptr<CScheduleEvent> event);
    // The highest Id plus 1; 1 when there is none.
    DWORD GetNextEventId();
    void RemoveAllEvents();
    // The event of `key` (shared, not to be changed: a change replaces an event), or null.
    std::shared_ptr<CScheduleEvent> FindEvent(const std::string& key);
    std::size_t GetEventCount();

    void Serialize(CArchive& ar) override;
    // Deletes the key with everything below it and writes the scheduler anew, as one transaction.
    virtual void SaveToRegistry(const std::string& key);
    // Empties Events, then reads the settings and every event below "<key>\Events".
    virtual void LoadFromRegistry(const std::string& key);

    // Reopens the log file of the current day (see above).
    void OpenLogFile();
    // A line at `level`; any thread. Text from outside goes in as a "%s" argument.
    void WriteLog(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    SchedulerSettings GetSettings() const;
    void SetSettings(const SchedulerSettings& settings);

    // The key an event of `id` is stored under.
    static std::string KeyOf(DWORD id);

  private:
    // The events due at `minute`, taken under the Events lock.
    std::vector<std::shared_ptr<CScheduleEvent>> DueEvents(const CDateTime& minute);
    void TestMinutes();

    CScheduleEventMap m_Events;
    mutable std::mutex m_LogMutex;  // guards the settings and the log file
    SchedulerSettings m_Settings;
    std::shared_ptr<AppendFile> m_LogFile;

    // The scheduler's thread's own.
    ScheduleMinuteWalk m_Walk;
    std::unique_ptr<MinuteBoundaryTimer> m_Timer;
    WaitSourceId m_TimerSource = 0;
};

extern CScheduler theScheduler;

}  // namespace kelvane
