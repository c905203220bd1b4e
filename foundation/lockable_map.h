#pragma once
// CLockableMap: objects keyed by text (letter case counts), with one recursive lock (see CLockable).
//
// Ownership: the map owns its elements; replacing, removing, clearing, a load that drops a key, and
// destroying the map delete them. RemoveKey detaches one element and hands it back. Elements are never
// null. Element destructors must not throw.
//
// Threads: callers hold the lock around every use of the elements, including pointers they keep from
// Find; only Find and Serialize lock by themselves.
//
// Archive form: the count as a plain 32-bit number (not an element count), then per element in key
// order: the key (string), the element's class name (string) and the element's own form (its
// Serialize, no class tag).
//
// Loading merges by key: an element whose key the map holds reads its new contents in place when the
// archive names the element's own class, and is replaced by a new object of the named class when the
// archive names another; a key the map lacks gets a new object of the named class. Every class must be
// creatable and derive from ElementBaseClass(). After the last element, the elements whose keys the
// archive did not hold are deleted. A failure (an unknown class, input that ends early, a failing
// element) ends the load where it happened: the elements read so far stay, nothing is deleted, the
// lock is released and the failure is recorded on the archive (SerializeRecordingFailure).

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CLockableMap : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CLockableMap)

  public:
    using Elements = std::map<std::string, std::unique_ptr<CObject>, std::less<>>;

    CLockableMap() = default;
    CLockableMap(const CLockableMap&) = delete;
    CLockableMap& operator=(const CLockableMap&) = delete;

    // Takes the lock, looks the key up and releases it: the element, or null. Never throws.
    CObject* Find(std::string_view key) const;
    // Find, then the element as a T; null when absent or of another class.
    template <class T>
    T* FindAs(std::string_view key) const {
        return dynamic_cast<T*>(Find(key));
    }

    // Enters `element` under `key`, deleting an element the key held. A null element removes the key.
    void SetAt(const std::string& key, std::unique_ptr<CObject> element);
    // Detaches the element of `key` and returns it; null when the key is absent.
    std::unique_ptr<CObject> RemoveKey(std::string_view key);
    // Deletes every element.
    void RemoveAll();

    std::size_t GetCount() const { return m_Elements.size(); }
    bool IsEmpty() const { return m_Elements.empty(); }
    // The elements in key order, for iteration under the lock.
    Elements& GetElements() { return m_Elements; }
    const Elements& GetElements() const { return m_Elements; }

    void Serialize(CArchive& ar) override;

  protected:
    // The class every loaded element must derive from; derived maps narrow it.
    virtual const CRuntimeClass& ElementBaseClass() const { return CObject::RuntimeClass(); }

  private:
    void Store(CArchive& ar) const;
    void Load(CArchive& ar);
    // The element under `key` ready to read contents of class `className`: the existing one when it
    // is of that class, else a new object entered under the key. Throws CArchiveException (BadClass).
    CObject& ElementForLoad(const std::string& key, const std::string& className);

    Elements m_Elements;
};

}  // namespace kelvane
