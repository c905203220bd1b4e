/*
 * Stores the map's events and loads them back, each created by the class name saved with it; Store
 * and Load run inside SerializeRecordingFailure, so that an exception ends up on the archive.
 */
#include "admin/schedule_event_map.h"

#include <mutex>

#include "foundation/archive.h"
#include "foundation/serialize_guard.h"

namespace kelvane {

namespace {
// The smallest archive form of one element: an empty key and an empty class name.
constexpr std::size_t kMinElementBytes = 2;
}  // namespace

void CScheduleEventMap::Serialize(CArchive& ar) {
    // CScheduler::Serialize already holds this lock when it calls, which works because the lock is
    // recursive.
    std::lock_guard lock(*this);
    SerializeRecordingFailure(ar, [&] {
        if (ar.IsStoring()) {
            Store(ar);
        } else {
            Load(ar);
        }
    });
}

void CScheduleEventMap::Store(CArchive& ar) const {
    ar.WriteDWORD(static_cast<DWORD>(m_Elements.size()));
    for (const auto& [key, event] : m_Elements) {
        ar.WriteString(key);
        ar.WriteString(event->GetRuntimeClass().Name());
        event->Serialize(ar);
    }
}

void CScheduleEventMap::Load(CArchive& ar) {
    const DWORD count = ar.ReadDWORD();
    // A count of 500, for example, claims at least 1000 bytes of elements.
    ar.CheckCount(count, kMinElementBytes);
    Elements loaded;
    for (DWORD i = 0; i < count; ++i) {
        std::string key = ar.ReadString();
        const std::string className = ar.ReadString();
        std::unique_ptr<CScheduleEvent> event = CreateObjectByName<CScheduleEvent>(className);
        if (event == nullptr) {
            throw CArchiveException(CArchiveException::Cause::BadClass,
                                    "archive names the class " + className + ", which is no scheduled event");
        }
        const CArchive::NestedScope nested(ar);
        event->Serialize(ar);
        // When a key comes twice, the later event replaces the earlier one.
        loaded.insert_or_assign(std::move(key), std::move(event));
    }
    m_Elements = std::move(loaded);
}

}  // namespace kelvane
