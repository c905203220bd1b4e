#pragma once
// CRequestFilterCollection: request filters of which one must hold, each with all its criteria (a
// recipient's request filters), or of which one must match a cache entry (the cache's purge).
//
// Fails closed: when a filter fails while the collection walks, the collection does not hold,
// demands level 3 and matches no cache entry.
//
// Ownership: the collection owns its filters (see CLockableList).
//
// Registry form below a key path: the key is deleted with everything below it, then each filter under
// "<key path>\Filter<n>" (n its position from 0). Loading keeps what the collection holds and appends
// one filter per subkey, those named "Filter" and a number first, in the order of their numbers.
// Archive form: that of CLockableList, each element a CRequestFilter; any other class fails the load
// with BadClass.
//
// Threads: every operation here takes the collection's lock.

#include <string>

#include "foundation/lockable_list.h"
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
    virtual DWORD GetRequiredSecurityLevel(RightsSession& session) const;
    // Whether some filter matches the entry; false for an empty collection.
    virtual bool MatchesCacheEntry(const CacheEntryColumns& entry) const;
    // Whether some filter holds with all its criteria; false for an empty collection.
    virtual bool Matches(RightsSession& session) const;

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CRequestFilter::RuntimeClass(); }
};

}  // namespace kelvane
