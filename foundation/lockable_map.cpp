/*
 * Maps text keys to owned objects and merges an archive into what is already held. Load asks
 * ElementForLoad for an object of the archived class, lets it read itself, and prunes keys the
 * archive lacked only at the end. Serialize holds the lock throughout; Store and Load rely on
 * that.
 */
#include "foundation/lockable_map.h"

#include <set>

#include "foundation/archive.h"
#include "foundation/serialize_guard.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLockableMap, CObject, 1)

namespace {
// The smallest archive form of one element: an empty key and an empty class name.
constexpr std::size_t kMinElementBytes = 2;
}  // namespace

CObject* CLockableMap::Find(std::string_view key) const {
    // The lock ends with this call, so a caller that goes on using the pointer must already hold
    // it; the recursive mutex allows that.
    std::lock_guard lock(*this);
    auto it = m_Elements.find(key);
    return it == m_Elements.end() ? nullptr : it->second.get();
}

void CLockableMap::SetAt(const std::string& key, std::unique_ptr<CObject> element) {
    if (element == nullptr) {
        m_Elements.erase(key);
        return;
    }
    m_Elements.insert_or_assign(key, std::move(element));
}

std::unique_ptr<CObject> CLockableMap::RemoveKey(std::string_view key) {
    auto it = m_Elements.find(key);
    if (it == m_Elements.end()) {
        return nullptr;
    }
    std::unique_ptr<CObject> detached = std::move(it->second);
    m_Elements.erase(it);
    return detached;
}

void CLockableMap::RemoveAll() {
    m_Elements.clear();
}

void CLockableMap::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    SerializeRecordingFailure(ar, [&] {
        if (ar.IsStoring()) {
            Store(ar);
        } else {
            Load(ar);
        }
    });
}

void CLockableMap::Store(CArchive& ar) const {
    ar.WriteDWORD(static_cast<DWORD>(m_Elements.size()));
    for (const auto& [key, element] : m_Elements) {
        ar.WriteString(key);
        // The name goes ahead of the contents so that Load can choose the object before reading
        // any of its fields.
        ar.WriteString(element->GetRuntimeClass().Name());
        element->Serialize(ar);
    }
}

void CLockableMap::Load(CArchive& ar) {
    const DWORD count = ar.ReadDWORD();
    ar.CheckCount(count, kMinElementBytes);
    std::set<std::string, std::less<>> keysRead;
    for (DWORD i = 0; i < count; ++i) {
        std::string key = ar.ReadString();
        const std::string className = ar.ReadString();
        CObject& element = ElementForLoad(key, className);
        keysRead.insert(std::move(key));
        const CArchive::NestedScope nested(ar);
        element.Serialize(ar);
    }
    // An exception above skips this step, so a failed load prunes nothing. With A and B held and A
    // and C archived, A is read in place, C is created and B is deleted here.
    std::erase_if(m_Elements, [&keysRead](const auto& entry) { return !keysRead.contains(entry.first); });
}

CObject& CLockableMap::ElementForLoad(const std::string& key, const std::string& className) {
    auto it = m_Elements.find(key);
    // The exact class name is compared, so an element of a derived class counts as another class
    // and is replaced.
    if (it != m_Elements.end() && className == it->second->GetRuntimeClass().Name()) {
        return *it->second;
    }
    // A missing key, or one whose element is of another class: reading the archive into an object of
    // the wrong class would misread every field after it, so a new object of the named class is made.
    std::unique_ptr<CObject> created = CreateObjectByName(className, ElementBaseClass());
    if (created == nullptr) {
        throw CArchiveException(CArchiveException::Cause::BadClass,
                                "archive names the class " + className + ", which cannot be loaded here");
    }
    CObject& element = *created;
    // The object enters the map before its contents are read, so it stays there, perhaps partly
    // read, if its Serialize throws. The reference stays valid because only the pointer moves.
    m_Elements.insert_or_assign(key, std::move(created));
    return element;
}

}  // namespace kelvane
