#pragma once
// CRequestFilter: a list of conditions on a session's request (criteria), of which all must hold, or,
// for a ban list, any one. The criteria are not part of this build: an empty filter matches every
// session when all must hold and none when one suffices, and demands level 0. A filter loaded from a
// key that holds more than the base's values holds criteria it cannot judge: it fails closed (it
// never matches when all must hold, always matches as a ban list, and demands a level that none
// reaches), and the load reports it as a diagnostic line.
//
// Registry form below a key path: the key is deleted with everything below it, then the base's
// values, then whatever else the key held when it was loaded. Archive form: the base's, then the
// criteria as a list (an element count, 0 here). Loading an archive that holds criteria fails with
// BadClass: no criterion class is known.
//
// Threads: guarded by the owner (the recipient's right, or the collection).

#include <string>

#include "policy/filter_component.h"
#include "policy/kept_registry_tree.h"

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
    // Whether the filter was loaded with criteria it cannot judge.
    bool HoldsUnjudgedCriteria() const { return !m_Kept.Empty(); }

  private:
    CKeptRegistryTree m_Kept;
};

}  // namespace kelvane
