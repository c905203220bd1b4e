#pragma once
// CTimeFilter: the times at which a recipient of a right grants: some inclusion period must hold and
// no exclusion period. The periods (time slices) are not part of this build: a filter here is always
// empty, so it grants at no time.
//
// Registry form below a key path: the key is deleted with everything below it, then the base's
// values. Archive form: the base's, then the inclusion and the exclusion list, each an element count
// (0 here). Loading an archive whose lists hold slices fails with BadClass: no slice class is known.
//
// Threads: guarded by the owner (the recipient's right).

#include <string>

#include "foundation/date_time.h"
#include "policy/filter_component.h"

namespace kelvane {

class CTimeFilter : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CTimeFilter)

  public:
    CTimeFilter() = default;

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;

    // Whether some inclusion period holds at `when` and no exclusion period does; an empty inclusion
    // list matches nothing.
    bool Matches(const CDateTime& when) const;
    // The moment at which a grant made now runs out; with no periods, now.
    CDateTime GetAccessEnd() const;
};

}  // namespace kelvane
