#pragma once
// CRequestFilter: a list of conditions on a session's request (criteria), of which all must hold, or,
// for a ban list, any one. The criteria are not part of this build: a filter here is always empty,
// so it matches every session when all must hold and none when one suffices, and demands level 0.
//
// Registry form below a key path: the key is deleted with everything below it, then the base's
// values. Archive form: the base's, then the criteria as a list (an element count, 0 here). Loading
// an archive that holds criteria fails with BadClass: no criterion class is known.
//
// Threads: guarded by the owner (the recipient's right, or the collection).

#include <string>

#include "policy/filter_component.h"

namespace kelvane {

class RightsSession;

class CRequestFilter : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CRequestFilter)

  public:
    CRequestFilter() = default;

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;

    // The highest level that the criteria demand of the session; 0 for an empty filter.
    DWORD GetRequiredSecurityLevel(RightsSession& session) const;
    // With `all`, whether every criterion holds (an empty filter matches); without, whether some
    // criterion holds (an empty filter does not).
    bool Matches(RightsSession& session, bool all) const;
};

}  // namespace kelvane
