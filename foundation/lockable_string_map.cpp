/*
 * Keeps text pairs in key order and archives them as a count, then key and value in turn. Loading
 * replaces the whole content rather than merging. Only Serialize takes the lock; the other methods
 * leave that to the caller.
 */
#include "foundation/lockable_string_map.h"

#include "foundation/archive.h"
#include "foundation/serialize_guard.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLockableStringMap, CObject, 1)

namespace {
// The smallest archive form of one pair: two empty strings.
constexpr std::size_t kMinElementBytes = 2;
}  // namespace

bool CLockableStringMap::Lookup(std::string_view key, std::string& value) const {
    auto it = m_Elements.find(key);
    if (it == m_Elements.end()) {
        return false;
    }
    value = it->second;
    return true;
}

void CLockableStringMap::SetAt(const std::string& key, const std::string& value) {
    m_Elements.insert_or_assign(key, value);
}

bool CLockableStringMap::RemoveKey(std::string_view key) {
    auto it = m_Elements.find(key);
    if (it == m_Elements.end()) {
        return false;
    }
    m_Elements.erase(it);
    return true;
}

void CLockableStringMap::RemoveAll() {
    m_Elements.clear();
}

void CLockableStringMap::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    SerializeRecordingFailure(ar, [&] {
        if (ar.IsStoring()) {
            ar.WriteCount(m_Elements.size());
            for (const auto& [key, value] : m_Elements) {
                ar.WriteString(key);
                ar.WriteString(value);
            }
            return;
        }
        m_Elements.clear();
        const DWORD count = ar.ReadCount(kMinElementBytes);
        for (DWORD i = 0; i < count; ++i) {
            // Key and value are read in separate statements because the order in which call
            // arguments are evaluated is not fixed, and the two could be swapped.
            std::string key = ar.ReadString();
            std::string value = ar.ReadString();
            // Archived pairs a=1 and a=2 leave one entry, a=2, so the map may end up smaller than
            // the count.
            m_Elements.insert_or_assign(std::move(key), std::move(value));
        }
    });
}

}  // namespace kelvane
