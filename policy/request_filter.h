#pragma once
// CRequestFilter: a list of request criteria, of which all must hold (a filter of a collection) or,
// for a ban list, any one. Criteria on the server's address (variable 34) are left out while the
// session's server address is "255.255.255.255", that is, not known yet. Filters tested against
// cache entries hold cache-purge criteria.
//
// Fails closed: when a criterion fails while the filter walks (the session's GetColumn throws), the
// filter does not hold when all must hold, bans as a ban list, demands level 3 and matches no cache
// entry. A criterion that is not a cache-purge criterion matches no cache entry.
//
// Registry form below a key path: the key is deleted with everything below it, then the base's
// values and each criterion under "<key path>\Criterion<n>" (n its position from 0). Loading keeps
// what the list holds and appends a criterion for every subkey whose "Type" names a criterion class
// ("CRequestCriterion", "CCachePurgeCriterion"), those named "Criterion" and a number first, in the
// order of their numbers; other subkeys are skipped. Archive form: the base's, then the criteria as
// a list (CLockableList: a count, each criterion as an object with its class tag); any other class
// fails the load with BadClass.
//
// Threads: every walk holds the criteria list's lock; the owner (a recipient's right, or the
// collection) guards replacing the filter.

#include <memory>
#include <string>

#include "foundation/lockable_list.h"
#include "policy/filter_component.h"
#include "policy/request_criterion.h"

namespace kelvane {

class CacheEntryColumns;
class RightsSession;

class CRequestCriterionList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CRequestCriterion::RuntimeClass(); }
};

class CRequestFilter : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CRequestFilter)

  public:
    static constexpr std::size_t kMaxSubkeyNameLength = 512;

    CRequestFilter() = default;

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;

    // The highest level that the criteria demand of the session (3 ends the walk); 0 for an empty
    // filter.
    DWORD GetRequiredSecurityLevel(RightsSession& session) const;
    // Whether every criterion holds for the entry; an empty filter matches.
    bool MatchesCacheEntry(const CacheEntryColumns& entry) const;
    // With `all`, whether every criterion holds (an empty filter matches); without, whether some
    // criterion holds (an empty filter does not).
    bool Matches(RightsSession& session, bool all) const;

    CRequestCriterionList m_Criteria;
};

}  // namespace kelvane
