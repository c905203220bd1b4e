/*
 * Edits an owning vector and moves it through an archive. The editing methods rely on the caller's
 * lock, while Serialize takes it again for its whole run. Its two branches must keep the same
 * order, count then slots.
 */
#include "foundation/lockable_array.h"

#include <stdexcept>

#include "foundation/archive.h"
#include "foundation/serialize_guard.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLockableArray, CObject, 1)

namespace {
// The smallest archive form of one slot: its class tag.
constexpr std::size_t kMinElementBytes = 2;
}  // namespace

void CLockableArray::SetAt(std::size_t index, std::unique_ptr<CObject> element) {
    m_Elements.at(index) = std::move(element);
}

std::size_t CLockableArray::Add(std::unique_ptr<CObject> element) {
    m_Elements.push_back(std::move(element));
    return m_Elements.size() - 1;
}

std::unique_ptr<CObject> CLockableArray::RemoveAt(std::size_t index) {
    // Moving the element out first leaves a null slot, so the erase deletes nothing. Removing
    // index 1 of three shifts old index 2 down to 1.
    std::unique_ptr<CObject> detached = std::move(m_Elements.at(index));
    m_Elements.erase(m_Elements.begin() + static_cast<std::ptrdiff_t>(index));
    return detached;
}

void CLockableArray::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    SerializeRecordingFailure(ar, [&] {
        if (ar.IsStoring()) {
            ar.WriteCount(m_Elements.size());
            for (const auto& element : m_Elements) {
                ar.WriteObject(element.get());
            }
            return;
        }
        m_Elements.clear();
        const DWORD count = ar.ReadCount(kMinElementBytes);
        for (DWORD i = 0; i < count; ++i) {
            // Nulls are kept here so that later slots keep their indexes.
            m_Elements.push_back(ar.ReadObject(ElementBaseClass()));
        }
    });
}

}  // namespace kelvane
