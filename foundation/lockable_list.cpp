/*
 * Keeps owned objects in order and archives them as a count followed by the objects. Adding
 * filters out nulls, and loading goes through the same AddTail, so both ways in keep the no-null
 * rule. Only Serialize locks; the other methods run under the caller's lock.
 */
#include "foundation/lockable_list.h"

#include <algorithm>

#include "foundation/archive.h"
#include "foundation/serialize_guard.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLockableList, CObject, 1)

namespace {
// The smallest archive form of one element: its class tag.
constexpr std::size_t kMinElementBytes = 2;
}  // namespace

void CLockableList::AddTail(std::unique_ptr<CObject> element) {
    if (element != nullptr) {
        m_Elements.push_back(std::move(element));
    }
}

void CLockableList::AddHead(std::unique_ptr<CObject> element) {
    if (element != nullptr) {
        m_Elements.push_front(std::move(element));
    }
}

std::unique_ptr<CObject> CLockableList::Remove(const CObject* element) {
    // Matches by address, walking from the head, and never dereferences the pointer given.
    auto it = std::find_if(m_Elements.begin(), m_Elements.end(),
                           [element](const std::unique_ptr<CObject>& held) { return held.get() == element; });
    if (it == m_Elements.end()) {
        return nullptr;
    }
    // Ownership leaves the node before the erase, which would otherwise delete the object being
    // returned.
    std::unique_ptr<CObject> detached = std::move(*it);
    m_Elements.erase(it);
    return detached;
}

bool CLockableList::Contains(const CObject* element) const {
    return std::any_of(m_Elements.begin(), m_Elements.end(),
                       [element](const std::unique_ptr<CObject>& held) { return held.get() == element; });
}

void CLockableList::RemoveAll() {
    m_Elements.clear();
}

void CLockableList::Serialize(CArchive& ar) {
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
            // AddTail drops a null object, so an archive count of 3 with one null leaves two
            // elements.
            AddTail(ar.ReadObject(ElementBaseClass()));
        }
    });
}

}  // namespace kelvane
