#pragma once
// CScheduleEvent: one timed event of the scheduler: when it runs (once, or monthly, weekly, daily or
// hourly at a time) and the actions it runs, in index order.
//
// Registry form below the event's key: "ID" (DWORD, 0), "Description" (REG_SZ, ""), "Enabled" (1),
// "Every" (0), "EveryWhat" (0), "DayOfMonth" (0), "DayOfWeek" (0), "AtTime" (the 8 bytes of the day
// count as REG_BINARY, 0.0 when missing; valid on load), and "Action<n>" per action from 0 in array
// order, loaded in the order of their numbers. Archive form: Id, Enabled, Description, Every,
// EveryWhat, DayOfMonth, DayOfWeek, AtTime (a date), then the action array's form; loading first
// deletes the event's actions.
//
// Threads: the event has no lock of its own apart from its action array's; the scheduler's Events
// lock guards the fields. DoEvent holds the action array's lock while the actions run.

#include <string>

#include "foundation/date_time.h"
#include "foundation/lockable_array.h"
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CScheduler;
class CScheduleEventAction;

// Every: 0 once, otherwise repeating; EveryWhat of a repeating event.
inline constexpr DWORD kEveryOnce = 0;
inline constexpr DWORD kEveryMonth = 0;
inline constexpr DWORD kEveryWeek = 1;
inline constexpr DWORD kEveryDay = 2;
inline constexpr DWORD kEveryHour = 3;

struct ScheduleEventSettings {
    DWORD m_Id = 0;
    DWORD m_Enabled = 1;
    std::string m_Description;
    DWORD m_Every = 1;
    DWORD m_EveryWhat = kEveryMonth;
    DWORD m_DayOfMonth = 1;
    DWORD m_DayOfWeek = 1;  // 1 Sunday to 7 Saturday
};

// The array of an event's actions: only actions load into it.
class CScheduleActionArray : public CLockableArray {
    KELVANE_DECLARE_DYNCREATE(CScheduleActionArray)

  protected:
    const CRuntimeClass& ElementBaseClass() const override;
};

class CScheduleEvent : public CObject {
    KELVANE_DECLARE_DYNCREATE(CScheduleEvent)

  public:
    // AtTime is the current local time.
    CScheduleEvent();
    ~CScheduleEvent() override;
    CScheduleEvent(const CScheduleEvent&) = delete;
    CScheduleEvent& operator=(const CScheduleEvent&) = delete;

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key);
    virtual void LoadFromRegistry(const std::string& key);

    // Whether the event runs at `minute`, a valid local time whose seconds are 0. Compares whole
    // seconds: a time that a client made a hair off the minute still matches it.
    bool IsDue(const CDateTime& minute) const;
    // Runs every action in index order under the action array's lock; `scheduler` takes the log lines.
    // Never throws.
    void DoEvent(CScheduler& scheduler);
    // Appends under the array's lock.
    void AddAction(std::unique_ptr<CScheduleEventAction> action);
    // Deletes every action.
    void TrashAllActions();

    ScheduleEventSettings m_Settings;
    CDateTime m_AtTime;
    CScheduleActionArray m_Actions;
};

}  // namespace kelvane
