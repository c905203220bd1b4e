#pragma once
// CRequestFilterCollection: request filters of which one must hold, each with all its criteria.
//
// Ownership: the collection owns its filters (see CLockableList).
//
// Registry form below a key path: the key is deleted with everything below it, then each filter under
// "<key path>\Filter<n>" (n its position from 0), then whatever else the key held when it was
// loaded; loading appends the filters in the order of those numbers. Archive form: that of
// CLockableList, each element a CRequestFilter.
//
// Threads: every operation here takes the collection's lock.

#include <string>

#include "foundation/lockable_list.h"
#include "policy/kept_registry_tree.h"
#include "policy/request_filter.h"

namespace kelvane {

class CRequestFilterCollection : public CLockableList {
    KELVANE_DECLARE_DYNCREATE(CRequestFilterCollection)

  public:
    CRequestFilterCollection() = default;

    // Failures are caught; what was written or loaded stays.
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    // The lowest level over the filters (0 ends the walk); 3 for an empty collection.
    DWORD GetRequiredSecurityLevel(RightsSession& session) const;
    // Whether some filter holds with all its criteria; false for an empty collection.
    bool Matches(RightsSession& session) const;

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CRequestFilter::RuntimeClass(); }

  private:
    CKeptRegistryTree m_Kept;
};

}  // namespace kelvane
