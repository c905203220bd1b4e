#pragma once
// CLockableArray: an indexed array of objects with one recursive lock (see CLockable).
//
// Ownership: the array owns its elements; replacing, removing, shrinking, clearing, loading and
// destroying the array delete them. RemoveAt detaches one element and hands it back. A slot may be
// null. Element destructors must not throw. Indexes outside the array throw std::out_of_range.
//
// Threads: callers hold the lock around every use; only Serialize locks by itself.
//
// Archive form: an element count, then each slot as an object with its class tag (a null slot is the
// null object). Loading deletes every old element first, then reads the slots, each of a class derived
// from ElementBaseClass(). A failure ends the load with the slots read so far, releases the lock and is
// recorded on the archive.

#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CLockableArray : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CLockableArray)

  public:
    using Elements = std::vector<std::unique_ptr<CObject>>;

    CLockableArray() = default;
    CLockableArray(const CLockableArray&) = delete;
    CLockableArray& operator=(const CLockableArray&) = delete;

    std::size_t GetSize() const { return m_Elements.size(); }
    bool IsEmpty() const { return m_Elements.empty(); }
    CObject* GetAt(std::size_t index) const { return m_Elements.at(index).get(); }
    // Replaces the slot's element, deleting the old one.
    void SetAt(std::size_t index, std::unique_ptr<CObject> element);
    // Appends and answers the new element's index.
    std::size_t Add(std::unique_ptr<CObject> element);
    // Detaches the element at `index`, closing the gap, and returns it.
    std::unique_ptr<CObject> RemoveAt(std::size_t index);
    // New slots are null; slots cut off are deleted.
    void SetSize(std::size_t size) { m_Elements.resize(size); }
    void RemoveAll() { m_Elements.clear(); }
    Elements& GetElements() { return m_Elements; }
    const Elements& GetElements() const { return m_Elements; }

    void Serialize(CArchive& ar) override;

  protected:
    // The class every loaded element must derive from; derived arrays narrow it.
    virtual const CRuntimeClass& ElementBaseClass() const { return CObject::RuntimeClass(); }

  private:
    Elements m_Elements;
};

}  // namespace kelvane
