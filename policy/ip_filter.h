#pragma once
// CIPFilter: a pattern of IPv4 client addresses with "*" wildcards, such as 192.168.1.* or
// 10.*.*.1*. Filter holds the pattern as typed; InternalFilter its normalised form, three characters
// an octet ("?" for a wildcard position), octets written one after another without dots. Matching
// compares InternalFilter with the address padded the same way, position by position.
//
// Loading (registry or archive) does not rebuild InternalFilter: the stored one is the one matched.
// Patterns kept as plain texts (those of recipients and mapping rules) are normalised with
// BuildInternalFilter before they are matched.
//
// Registry form below a key path: "InternalFilter", then "Filter" (REG_SZ, missing values read as "").
// Archive form: InternalFilter, then Filter.
//
// Threads: a filter has no lock; it is not shared between threads, or its owner guards it.

#include <string>
#include <string_view>
#include <utility>

#include "foundation/object.h"

namespace kelvane {

class CIPFilter : public CObject {
    KELVANE_DECLARE_DYNCREATE(CIPFilter)

  public:
    CIPFilter() = default;
    // A filter for `pattern`; InternalFilter stays empty until BuildInternalFilter.
    explicit CIPFilter(std::string pattern) : m_Filter(std::move(pattern)) {}

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    // Sets InternalFilter from Filter. Octets that are empty or longer than three characters add
    // nothing; "**" gives "*??", which never matches a digit.
    void BuildInternalFilter();
    // Whether the dotted address matches InternalFilter. An empty InternalFilter matches every
    // address; a shorter one every address that begins with it.
    bool Matches(std::string_view address) const;

    const std::string& GetFilter() const { return m_Filter; }
    void SetFilter(std::string filter) { m_Filter = std::move(filter); }
    const std::string& GetInternalFilter() const { return m_InternalFilter; }
    void SetInternalFilter(std::string internalFilter) { m_InternalFilter = std::move(internalFilter); }

  private:
    std::string m_Filter;
    std::string m_InternalFilter;
};

// Whether `address` matches `pattern`, normalising the pattern first: the test that recipients and
// mapping rules make for each of their plain-text patterns.
bool AddressMatchesPattern(std::string_view address, const std::string& pattern);

}  // namespace kelvane
