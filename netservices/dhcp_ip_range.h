#pragma once
// CIPRange: a range of IPv4 addresses in host order (the first octet is the top byte). EndAddress 0
// makes the range the one address StartAddress.
//
// Registry form below its key: "StartAddress", "EndAddress" (REG_DWORD, default 0). Archive form: the
// same two as 32-bit words. CIPRangeList: a lockable list that loads CIPRange objects only (a scope's
// exclusions).
//
// Threads: a range is a value; its owner's lock guards it.

#include <string>

#include "foundation/lockable_list.h"
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

struct IPRangeFields {
    DWORD m_StartAddress = 0;
    DWORD m_EndAddress = 0;
};

class CIPRange : public CObject, public IPRangeFields {
    KELVANE_DECLARE_DYNCREATE(CIPRange)

  public:
    CIPRange() = default;
    CIPRange(DWORD startAddress, DWORD endAddress) : IPRangeFields{startAddress, endAddress} {}

    // Up to EndAddress: from StartAddress on; past it, only StartAddress itself when EndAddress is 0.
    bool Contains(DWORD address) const;
    // Whether the network of `address` under `mask` meets the range: its network equals the start's,
    // or lies above it and not above the end's.
    bool ReachesNetwork(DWORD address, DWORD mask) const;

    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);
};

class CIPRangeList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CIPRange::RuntimeClass(); }
};

}  // namespace kelvane
