/*
 * Decides whether a scheduled event falls due in a given minute, and runs its list of actions when
 * told to. The plain settings go through one row table for both the archive and the registry,
 * while the time and the actions are stored separately beside them. AddAction, SaveToRegistry,
 * DoEvent and TrashAllActions each take the list's own lock, which does not cover the settings or
 * the time.
 */
#include "admin/schedule_event.h"

#include <mutex>

#include "admin/admin_texts.h"
#include "admin/schedule_event_action.h"
#include "admin/scheduler.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/numbered_subkeys.h"
#include "foundation/settings_table.h"
#include "platform/clock.h"

namespace kelvane {

namespace texts = admin_texts;

KELVANE_IMPLEMENT_DYNCREATE(CScheduleActionArray, CLockableArray, 1)
KELVANE_IMPLEMENT_DYNCREATE(CScheduleEvent, CObject, 1)

namespace {

using S = ScheduleEventSettings;

// The registry's rows; AtTime sits between DayOfWeek and the actions in both forms.
constexpr SettingRow<S> kSettingRows[] = {
    DwordSetting(texts::kEventIdValue, &S::m_Id, 0, 0),
    TextSetting(texts::kDescriptionValue, &S::m_Description, "", 2),
    DwordSetting(texts::kEnabledValue, &S::m_Enabled, 1, 1),
    DwordSetting(texts::kEveryValue, &S::m_Every, 0, 3),
    DwordSetting(texts::kEveryWhatValue, &S::m_EveryWhat, 0, 4),
    DwordSetting(texts::kDayOfMonthValue, &S::m_DayOfMonth, 0, 5),
    DwordSetting(texts::kDayOfWeekValue, &S::m_DayOfWeek, 0, 6),
};

constexpr std::size_t kMaxSubkeyNameLength = 512;

// This is day 0 of the day count, so a value below 1 is a bare time of day: 0.75 is 18:00 on this
// date.
bool IsZeroDate(const CDateTime::Fields& at) {
    return at.year == 1899 && at.month == 12 && at.day == 30;
}

// The time of day of a repeating event: on the zero date, at that hour and minute, second 0.
bool IsTimeOfDay(const CDateTime::Fields& at, int hour, int minute) {
    return IsZeroDate(at) && at.hour == hour && at.minute == minute && at.second == 0;
}

std::string ActionKey(const std::string& key, std::size_t index) {
    std::string path;
    FormatString(path, texts::kActionSubkeyFormat, key.c_str(), static_cast<unsigned>(index));
    return path;
}

}  // namespace

// The casts to CScheduleEventAction in SaveToRegistry and DoEvent rely on the elements being of
// this class.
const CRuntimeClass& CScheduleActionArray::ElementBaseClass() const {
    return CScheduleEventAction::RuntimeClass();
}

CScheduleEvent::CScheduleEvent() {
    std::time_t now = std::chrono::system_clock::to_time_t(CurrentClock().WallTime());
    m_AtTime = CDateTime::FromTimeT(now);
}

CScheduleEvent::~CScheduleEvent() = default;

void CScheduleEvent::Serialize(CArchive& ar) {
    SerializeSettings<S>(ar, m_Settings, kSettingRows);
    if (ar.IsStoring()) {
        ar.WriteDate(m_AtTime);
    } else {
        m_AtTime = ar.ReadDate();
        // Loading replaces the actions, so the old ones go before the array reads its own.
        TrashAllActions();
    }
    m_Actions.Serialize(ar);
    // The archive can record a failure without throwing. By now the settings, time and actions may
    // be partly loaded, so a caller that catches this must not rely on the event.
    if (ar.HasFailed()) {
        throw *ar.GetFailure();
    }
}

void CScheduleEvent::SaveToRegistry(const std::string& key) {
    SaveSettings<S>(key.c_str(), m_Settings, kSettingRows);
    const double days = m_AtTime.GetDays();
    ConfigSetBinary(key.c_str(), texts::kAtTimeValue, &days, sizeof days);
    std::lock_guard lock(m_Actions);
    const auto& actions = m_Actions.GetElements();
    for (std::size_t index = 0; index < actions.size(); ++index) {
        // An empty slot is skipped but keeps its number: with slot 1 null, actions 0 and 2 are
        // saved under 0 and 2, and a later load closes the gap.
        if (actions[index] != nullptr) {
            static_cast<CScheduleEventAction&>(*actions[index]).SaveToRegistry(ActionKey(key, index));
        }
    }
}

void CScheduleEvent::LoadFromRegistry(const std::string& key) {
    LoadSettings<S>(key.c_str(), m_Settings, kSettingRows);
    // Midnight on the zero date stands if the read stores nothing.
    double days = 0.0;
    ConfigGetBinary(key.c_str(), texts::kAtTimeValue, &days, sizeof days);
    m_AtTime = CDateTime(days);
    // In the order of their numbers, so that "Action10" comes after "Action9".
    for (const std::string& subkey : SubkeysInNumberOrder(key, texts::kActionPrefix, kMaxSubkeyNameLength)) {
        auto action = std::make_unique<CScheduleEventAction>();
        action->LoadFromRegistry(key + "\\" + subkey);
        // Appends without clearing the list first, so the event should hold no actions when this
        // is called.
        AddAction(std::move(action));
    }
}

bool CScheduleEvent::IsDue(const CDateTime& minute) const {
    CDateTime::Fields now;
    CDateTime::Fields at;
    // Both in whole seconds; an AtTime that is not a valid date never matches.
    if (m_Settings.m_Enabled == 0 || !minute.GetFields(now) || !m_AtTime.GetFields(at)) {
        return false;
    }
    if (m_Settings.m_Every == kEveryOnce) {
        // The seconds of AtTime must be 0: 14:30:00 is due in that minute of its own date,
        // 14:30:05 is not due at all.
        return at.year == now.year && at.month == now.month && at.day == now.day && at.hour == now.hour &&
               at.minute == now.minute && at.second == 0;
    }
    switch (m_Settings.m_EveryWhat) {
        case kEveryMonth:
            // With DayOfMonth 15 and 14:30:00 on the zero date, the event is due on the 15th at
            // 14:30. A value of 31 skips the shorter months.
            return now.day == static_cast<int>(m_Settings.m_DayOfMonth) &&
                   IsTimeOfDay(at, now.hour, now.minute);
        case kEveryWeek:
            // The numbers are compared as they are, so the setting must count weekdays from the
            // same first day as CDateTime does.
            return now.dayOfWeek == static_cast<int>(m_Settings.m_DayOfWeek) &&
                   IsTimeOfDay(at, now.hour, now.minute);
        case kEveryDay:
            return IsTimeOfDay(at, now.hour, now.minute);
        case kEveryHour:
            // Only the minute of AtTime counts here; its date, hour and seconds are ignored, so
            // 09:15 is due at a quarter past every hour.
            return at.minute == now.minute;
        default:
            // Matches only an AtTime of the zero date itself, and then at every minute.
            return IsTimeOfDay(at, 0, 0);
    }
}

void CScheduleEvent::DoEvent(CScheduler& scheduler) {
    try {
        // The lock is held until the last action returns, so another thread's AddAction waits. An
        // exception from one action skips those after it and is logged, not passed to the caller.
        std::lock_guard lock(m_Actions);
        for (const auto& action : m_Actions.GetElements()) {
            if (action != nullptr) {
                static_cast<CScheduleEventAction&>(*action).DoAction(scheduler);
            }
        }
    } catch (...) {
        scheduler.WriteLog(CScheduler::kLogError, "%s", texts::kDoEventFailure);
    }
}

void CScheduleEvent::AddAction(std::unique_ptr<CScheduleEventAction> action) {
    std::lock_guard lock(m_Actions);
    m_Actions.Add(std::move(action));
}

void CScheduleEvent::TrashAllActions() {
    try {
        std::lock_guard lock(m_Actions);
        m_Actions.RemoveAll();
    } catch (...) {
        // No scheduler is passed in, so the global one takes the log line. Nothing is thrown, so
        // Serialize goes on to load the new actions even after a failure here.
        theScheduler.WriteLog(CScheduler::kLogError, "%s", texts::kTrashActionsFailure);
    }
}

}  // namespace kelvane
