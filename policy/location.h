#pragma once
// CLocation: an address pattern paired with the user that a client at a matching address is assumed
// to be.
//
// Registry form below a key path: the filter's two values, then "Username" (REG_SZ, "Guest" when
// missing). Archive form: the filter's archive form, then Username.
//
// Threads: a location is guarded by the lock of the array that holds it.

#include <string>
#include <string_view>
#include <utility>

#include "foundation/lockable_object.h"
#include "policy/ip_filter.h"

namespace kelvane {

class CLocation : public CLockableObject {
    KELVANE_DECLARE_DYNCREATE(CLocation)

  public:
    CLocation() = default;
    CLocation(CIPFilter filter, std::string username)
        : m_Filter(std::move(filter)), m_Username(std::move(username)) {}

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    // Its filter's Matches.
    bool Matches(std::string_view address) const { return m_Filter.Matches(address); }

    CIPFilter m_Filter;
    std::string m_Username;
};

}  // namespace kelvane
