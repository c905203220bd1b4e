#pragma once
// CCachePurgeCriterion: a condition on a field of a cache entry (cache_entry_columns.h), for the
// purge of the cache: "Hit count less than 2". The fields, forms and admission are those of
// CRequestCriterion, with DataIndex a field number 0 to 8; only the comparisons 0 to 6 can hold
// ("is TRUE" and "is FALSE" never do, before Not).
//
// Threads: as CRequestCriterion. MatchesCacheEntry throws what the entry's GetColumn throws.

#include <string>

#include "policy/request_criterion.h"

namespace kelvane {

class CacheEntryColumns;

class CCachePurgeCriterion : public CRequestCriterion {
    KELVANE_DECLARE_DYNCREATE(CCachePurgeCriterion)

  public:
    static constexpr DWORD kLastField = 8;

    CCachePurgeCriterion() = default;
    explicit CCachePurgeCriterion(RequestCriterionSettings settings)
        : CRequestCriterion(std::move(settings)) {}

    std::string GetDescription() const override;
    virtual bool MatchesCacheEntry(const CacheEntryColumns& entry) const;
};

}  // namespace kelvane
