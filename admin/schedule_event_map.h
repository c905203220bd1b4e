#pragma once
// CScheduleEventMap: the scheduler's events keyed by their Id written "%010u", with one recursive
// lock. The elements are shared, so that an event taken out of the map for its run stays alive
// while an administrator replaces or deletes it; an element is never changed in place once it is in
// the map (a load puts new objects in).
//
// Archive form: that of CLockableMap: the count as a plain 32-bit number, then per element in key
// order the key, the class name ("CScheduleEvent") and the event's own form. Loading reads every
// element first and then replaces the map's contents; a failure leaves the map as it was and is
// recorded on the archive.
//
// Threads: callers hold the lock around every use of Elements; Serialize locks by itself.

#include <map>
#include <memory>
#include <string>

#include "admin/schedule_event.h"
#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CScheduleEventMap : public CObject, public CLockable {
  public:
    using Elements = std::map<std::string, std::shared_ptr<CScheduleEvent>, std::less<>>;

    Elements& GetElements() { return m_Elements; }
    const Elements& GetElements() const { return m_Elements; }

    void Serialize(CArchive& ar) override;

  private:
    void Store(CArchive& ar) const;
    void Load(CArchive& ar);

    Elements m_Elements;
};

}  // namespace kelvane
