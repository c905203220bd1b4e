#pragma once
// CLockableObject: the base of single shared objects (policy components, locations, machines, users
// and others): a CObject with its own recursive lock (see CLockable). It stores no fields of its own;
// derived classes serialise theirs and take the lock where their users share them.

#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CLockableObject : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CLockableObject)

  public:
    CLockableObject() = default;

    // Writes and reads nothing.
    void Serialize(CArchive& ar) override;
};

}  // namespace kelvane
