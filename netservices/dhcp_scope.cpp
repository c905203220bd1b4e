/*
 * Keeps an address pool's settings, inclusion range and exclusions together when they are copied,
 * archived or stored. The plain fields follow one row table, while the options and ranges write
 * themselves below subkeys or after the fields in the archive. The exclusion list is shared
 * between lookups and changes, so the methods here that walk or edit it directly hold its lock.
 */
#include "netservices/dhcp_scope.h"

#include <array>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/numbered_subkeys.h"
#include "foundation/settings_table.h"
#include "netservices/netservices_texts.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = netservices_texts;

KELVANE_IMPLEMENT_DYNCREATE(CDHCPScope, CObject, 1)

namespace {

// The longest exclusion subkey name that a load reads.
constexpr std::size_t kMaxSubkeyNameLength = 512;

using Row = SettingRow<DHCPScopeFields>;

// The defaults must stay equal to the member initialisers in DHCPScopeFields, or a key with
// missing values would load differently from a new scope.
constexpr std::array<Row, 6> kScopeRows = {
    DwordSetting(texts::kDHCPScopeIDValue, &DHCPScopeFields::m_ScopeID, 0, 0),
    DwordSetting(texts::kDHCPNetMaskValue, &DHCPScopeFields::m_NetMask, DHCPScopeFields::kDefaultNetMask, 1),
    TextSetting(texts::kDHCPDescriptionValue, &DHCPScopeFields::m_Description, "", 2),
    TextSetting(texts::kDHCPBoundInterfaceValue, &DHCPScopeFields::m_BoundInterface, "", 3),
    DwordSetting(texts::kDHCPLeaseDurationValue, &DHCPScopeFields::m_LeaseDuration,
                 DHCPScopeFields::kDefaultLeaseDuration, 4),
    DwordSetting(texts::kDHCPEnabledValue, &DHCPScopeFields::m_Enabled, 1, 5),
};

std::string Below(const std::string& key, const char* name) {
    return key + "\\" + name;
}

}  // namespace

void CDHCPScope::CopyFrom(const CDHCPScope& other) {
    if (&other == this) {
        return;
    }
    static_cast<DHCPScopeFields&>(*this) = other;
    m_Options.CopyFrom(other.m_Options);
    static_cast<IPRangeFields&>(m_InclusionRange) = other.m_InclusionRange;
    // Both locks last to the end of the method, so a lookup under this list's lock can't see it
    // emptied but not yet refilled.
    std::lock_guard mine(m_Exclusions);
    std::lock_guard theirs(other.m_Exclusions);
    m_Exclusions.RemoveAll();
    for (const auto& element : other.m_Exclusions.GetElements()) {
        m_Exclusions.AddTail(std::make_unique<CIPRange>(static_cast<const CIPRange&>(*element)));
    }
}

bool CDHCPScope::IsExcluded(DWORD address) const {
    std::lock_guard lock(m_Exclusions);
    // Ranges may overlap, since the first hit decides; an empty list excludes nothing.
    for (const auto& element : m_Exclusions.GetElements()) {
        if (static_cast<const CIPRange&>(*element).Contains(address)) {
            return true;
        }
    }
    return false;
}

void CDHCPScope::AddExclusion(const CIPRange& range) {
    std::lock_guard lock(m_Exclusions);
    m_Exclusions.AddTail(std::make_unique<CIPRange>(range));
}

void CDHCPScope::Serialize(CArchive& ar) {
    SerializeSettings<DHCPScopeFields>(ar, *this, kScopeRows);
    m_Options.Serialize(ar);
    m_InclusionRange.Serialize(ar);
    m_Exclusions.Serialize(ar);
    if (ar.HasFailed()) {
        // The list records its failure on the archive; the scope passes it on.
        throw *ar.GetFailure();
    }
}

void CDHCPScope::SaveToRegistry(const std::string& key) const {
    // Held until after the commit, so that the numbered subkeys describe a single state of the
    // list.
    std::lock_guard lock(m_Exclusions);
    RegistryTransaction transaction;
    SaveSettings<DHCPScopeFields>(key.c_str(), *this, kScopeRows);
    m_Options.SaveToRegistry(Below(key, texts::kDHCPOptionsKey));
    m_InclusionRange.SaveToRegistry(Below(key, texts::kDHCPInclusionRangeKey));
    const std::string exclusions = Below(key, texts::kDHCPExclusionsKey);
    // Numbering restarts at 0, so old subkeys must go first. If 0, 1 and 2 are stored and two
    // exclusions remain, only 0 and 1 are rewritten; a leftover 2 would return at the next load.
    ConfigDeleteKey(exclusions.c_str());
    std::size_t number = 0;
    for (const auto& element : m_Exclusions.GetElements()) {
        static_cast<const CIPRange&>(*element).SaveToRegistry(exclusions + "\\" + std::to_string(number++));
    }
    // Reached only when the writes above have not thrown; an exception leaves the method without a
    // commit.
    transaction.Commit();
}

void CDHCPScope::LoadFromRegistry(const std::string& key) {
    LoadSettings<DHCPScopeFields>(key.c_str(), *this, kScopeRows);
    m_Options.LoadFromRegistry(Below(key, texts::kDHCPOptionsKey));
    m_InclusionRange.LoadFromRegistry(Below(key, texts::kDHCPInclusionRangeKey));
    const std::string exclusions = Below(key, texts::kDHCPExclusionsKey);
    std::lock_guard lock(m_Exclusions);
    // Number order puts "10" after "9", where text order would put it after "1", so the list keeps
    // the order it was saved in.
    for (const std::string& name : SubkeysInNumberOrder(exclusions, "", kMaxSubkeyNameLength)) {
        // The range is filled before it joins the list, so an exception while reading leaves no
        // half-loaded exclusion behind.
        auto range = std::make_unique<CIPRange>();
        range->LoadFromRegistry(exclusions + "\\" + name);
        m_Exclusions.AddTail(std::move(range));
    }
}

}  // namespace kelvane
