#pragma once
// CDHCPScope: an address pool tied to one local interface, with its options and exclusions. Numbers
// that are addresses or masks are in host order.
//
// Registry form below its key ("<database key>\Scopes\%010u", the ScopeID): "ScopeID", "NetMask",
// "Description", "BoundInterface", "LeaseDuration", "Enabled" (texts REG_SZ, the rest REG_DWORD;
// missing values take the defaults of a new scope), the options below "Options", the pool below
// "InclusionRange", the exclusions below "Exclusions\<n>" numbered from 0 in list order. A save
// deletes "Exclusions" first and writes everything in one registry transaction; a load appends the
// stored exclusions in the order of their numbers.
// Archive form: ScopeID, NetMask, Description, BoundInterface, LeaseDuration, Enabled, the options
// container, the inclusion range (its own form, no class tag), the exclusions as a CIPRange list.
//
// Threads: the database's Scopes lock guards the fields; the options and the exclusions have their
// own locks.

#include <string>

#include "foundation/lockable_map.h"
#include "foundation/object.h"
#include "netservices/dhcp_ip_range.h"
#include "netservices/dhcp_offer_pings.h"
#include "netservices/dhcp_option.h"
#include "platform/win_types.h"

namespace kelvane {

struct DHCPScopeFields {
    static constexpr DWORD kDefaultNetMask = 0xFFFFFF00;
    // 60 days.
    static constexpr DWORD kDefaultLeaseDuration = 5184000;

    // 0 until the database numbers the scope.
    DWORD m_ScopeID = 0;
    DWORD m_NetMask = kDefaultNetMask;
    std::string m_Description;
    // The dotted address of the interface whose clients the scope serves.
    std::string m_BoundInterface;
    // Seconds.
    DWORD m_LeaseDuration = kDefaultLeaseDuration;
    // A disabled scope hands out nothing.
    DWORD m_Enabled = 1;
};

class CDHCPScope : public CObject, public DHCPScopeFields {
    KELVANE_DECLARE_DYNCREATE(CDHCPScope)

  public:
    CDHCPScope() = default;
    explicit CDHCPScope(const DHCPScopeFields& fields) : DHCPScopeFields(fields) {}

    // Every field of `other`: options through their CopyFrom, exclusions as copies in place of the
    // scope's own, under both lists' locks (this one first).
    void CopyFrom(const CDHCPScope& other);
    // Under the exclusions' lock: some exclusion contains `address`.
    bool IsExcluded(DWORD address) const;
    // Appends a copy of `range` to the exclusions.
    void AddExclusion(const CIPRange& range);

    // ---- Address choice (dhcp_address_choice.cpp); addresses in host order, the Scopes lock held ----
    // In the inclusion range, not excluded, and not one of the gateway's own names or addresses.
    bool IsAvailable(DWORD address) const;
    // `wanted` lies in the network of `network` under NetMask, is available, and is the sender's own
    // address or gets no answer to an echo. Throws DHCPOfferPings::PingPending.
    bool CanGrantAddress(DWORD wanted, DWORD network, DWORD sender, const DHCPOfferPings& pings) const;
    // An address to hand out: the first one of the range without a lease (a free lease counts as
    // none) that is not the gateway's and gets no answer to an echo, skipping excluded addresses, those
    // with an octet 255 and those ending in .0; else the address of the released lease that expired
    // longest ago, which leaves the engine's table. False when there is neither, or when the range
    // does not reach the network of `network`. Throws DHCPOfferPings::PingPending.
    bool PickFreeAddress(DWORD network, std::string& address, const DHCPOfferPings& pings) const;

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);

    CDHCPOptionsContainer m_Options;
    CIPRange m_InclusionRange;
    // Owned by the scope.
    CIPRangeList m_Exclusions;
};

// The database's scopes keyed by ScopeID ("%u"): a lockable map that loads CDHCPScope only.
class CDHCPScopeMap : public CLockableMap {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CDHCPScope::RuntimeClass(); }
};

}  // namespace kelvane
