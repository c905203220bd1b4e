#pragma once
// CLockableList: an ordered list of objects with one recursive lock (see CLockable).
//
// Ownership: the list owns its elements; removing, clearing, loading and destroying the list delete
// them. Remove detaches one element and hands it back. Elements are never null. Element destructors
// must not throw.
//
// Threads: callers hold the lock (Lock/Unlock or a std::lock_guard) around every use of the elements,
// including the pointers they keep from them; only Serialize locks by itself.
//
// Archive form: an element count, then each element as an object with its class tag (CArchive).
// Loading deletes every old element first, then reads the elements, each of a class derived from
// ElementBaseClass(); a null object in the archive is skipped. A failure ends the load with the
// elements read so far, releases the lock and is recorded on the archive (SerializeRecordingFailure).

#include <cstddef>
#include <list>
#include <memory>

#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CLockableList : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CLockableList)

  public:
    using Elements = std::list<std::unique_ptr<CObject>>;

    CLockableList() = default;
    CLockableList(const CLockableList&) = delete;
    CLockableList& operator=(const CLockableList&) = delete;

    // Null elements are ignored.
    void AddTail(std::unique_ptr<CObject> element);
    void AddHead(std::unique_ptr<CObject> element);
    // Detaches `element` and returns it; null when the list does not hold it.
    std::unique_ptr<CObject> Remove(const CObject* element);
    bool Contains(const CObject* element) const;
    // Deletes every element.
    void RemoveAll();

    std::size_t GetCount() const { return m_Elements.size(); }
    bool IsEmpty() const { return m_Elements.empty(); }
    // The elements in order, for iteration under the lock.
    Elements& GetElements() { return m_Elements; }
    const Elements& GetElements() const { return m_Elements; }

    void Serialize(CArchive& ar) override;

  protected:
    // The class every loaded element must derive from; derived lists narrow it.
    virtual const CRuntimeClass& ElementBaseClass() const { return CObject::RuntimeClass(); }

  private:
    Elements m_Elements;
};

}  // namespace kelvane
