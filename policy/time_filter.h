#pragma once
// CTimeFilter: the times at which a recipient of a right grants: some inclusion slice must hold and
// no exclusion slice (see CTimeSlice). It also tells when a grant made now runs out, so that the
// session can end itself then.
//
// Registry form below a key path: the key is deleted with everything below it, then the base's
// values, each inclusion under "<key path>\Inclusion<n>" and each exclusion under
// "<key path>\Exclusion<n>" (n the position from 0 in its own list). Loading reads every subkey whose
// name begins with "Incl" as an inclusion and "Excl" as an exclusion (letter case aside), the
// numbered ones in the order of their numbers, and drops slices under any other name; it appends to
// what the lists hold. Archive form: the base's, then the inclusion list and the exclusion list, each
// an element count followed by the slices as CTimeSlice objects with their class tags; an archive
// that names another class fails and creates nothing.
//
// Ownership: the filter owns the slices of both lists.
//
// Threads: the filter is read by session threads while an administration thread may replace the
// recipient that holds it. Each list's lock guards its slices. GetAccessEnd holds the exclusion
// list's lock, releases it, then holds the inclusion list's; every other call that takes both takes
// the inclusion list's first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/date_time.h"
#include "foundation/lockable_list.h"
#include "policy/filter_component.h"
#include "policy/time_slice.h"

namespace kelvane {

// A list of time slices: a lockable list that loads CTimeSlice objects only.
class CTimeSliceList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CTimeSlice::RuntimeClass(); }
};

class CTimeFilter : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CTimeFilter)

  public:
    // The longest subkey name that a load reads.
    static constexpr std::size_t kMaxSubkeyNameLength = 512;
    // How many periods that meet one another GetAccessEnd follows at most.
    static constexpr int kMaxAccessLinks = 100;

    CTimeFilter() = default;

    // Throws CArchiveException when the archive fails (see archive.h); the slices read so far stay.
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;

    // Whether some inclusion holds at `when` and no exclusion does; no inclusion matches nothing.
    bool Matches(const CDateTime& when) const;
    // The moment at which a grant made now runs out: the end of the chain of inclusion periods that
    // meet, from now on (at most kMaxAccessLinks of them), cut at the next start of an exclusion that
    // lies ahead. Now when no inclusion holds. Far ahead (about a million days) for a grant that
    // never runs out; always a valid date.
    CDateTime GetAccessEnd() const;

    // Under the list's lock, appends the slice unless that very object is in the list already; the
    // filter owns it from then on. Null is ignored.
    void AddInclusion(std::unique_ptr<CTimeSlice> slice);
    void AddExclusion(std::unique_ptr<CTimeSlice> slice);

    // Callers hold a list's lock around every use of its slices.
    CTimeSliceList m_Inclusions;
    CTimeSliceList m_Exclusions;

  private:
    // The earliest next start of an exclusion later than `now`, if any.
    std::optional<std::int64_t> NextExclusionStart(std::int64_t now) const;
};

}  // namespace kelvane
