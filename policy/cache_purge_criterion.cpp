/*
 * Tests one field of a cache entry against the criterion's settings, and words the same condition
 * as text. Both take the field number from m_DataIndex and apply Not themselves.
 */
#include "policy/cache_purge_criterion.h"

#include <array>

#include "foundation/resource_string_tables.h"
#include "policy/cache_entry_columns.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CCachePurgeCriterion, CRequestCriterion, 1)

namespace {

using T = CriterionTextType;
// The types of the cache-entry fields 0 to 8.
constexpr std::array kFieldTypes = {
    T::Text, T::Text, T::Unsigned, T::Text, T::Unsigned, T::Double, T::Double, T::Unsigned, T::Unsigned,
};
static_assert(kFieldTypes.size() == CCachePurgeCriterion::kLastField + 1);

}  // namespace

bool CCachePurgeCriterion::MatchesCacheEntry(const CacheEntryColumns& entry) const {
    // This answer comes before Not is applied: a criterion on field 9 matches no entry, negated or
    // not.
    if (!IsAdmitted() || m_Settings.m_DataIndex > kLastField) {
        return false;
    }
    // GetColumn may leave the value untouched, in which case the comparison runs on this unset
    // value.
    CKVDataObject fetched = UnsetValue();
    entry.GetColumn(static_cast<int>(m_Settings.m_DataIndex), fetched);
    const bool holds = Compare(fetched, false);
    return m_Settings.m_Not != 0 ? !holds : holds;
}

std::string CCachePurgeCriterion::GetDescription() const {
    const DWORD field = m_Settings.m_DataIndex;
    const std::string prefix = m_Settings.m_Not != 0 ? NotPrefix() + " " : std::string();
    // A field number past the table is described as text, which keeps the index within the array.
    const CriterionTextType type = field < kFieldTypes.size() ? kFieldTypes[field] : T::Text;
    return DescribeAs(type, prefix, theResourceStringTables.GetCacheFieldName(field));
}

}  // namespace kelvane
