/*
 * Tests addresses against a range whose two ends both belong to it, and moves those ends to and
 * from an archive and the registry. Both storage forms run over one row table, so they cover the
 * same two fields.
 */
#include "netservices/dhcp_ip_range.h"

#include <array>

#include "foundation/settings_table.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace texts = netservices_texts;

KELVANE_IMPLEMENT_DYNCREATE(CIPRange, CObject, 1)

namespace {

using Row = SettingRow<IPRangeFields>;

constexpr std::array<Row, 2> kRangeRows = {
    DwordSetting(texts::kDHCPStartAddressValue, &IPRangeFields::m_StartAddress, 0, 0),
    DwordSetting(texts::kDHCPEndAddressValue, &IPRangeFields::m_EndAddress, 0, 1),
};

}  // namespace

bool CIPRange::Contains(DWORD address) const {
    if (address <= m_EndAddress) {
        return address >= m_StartAddress;
    }
    return m_EndAddress == 0 && address == m_StartAddress;
}

bool CIPRange::ReachesNetwork(DWORD address, DWORD mask) const {
    const DWORD start = m_StartAddress & mask;
    const DWORD network = address & mask;
    if (network == start) {
        return true;
    }
    if (network < start) {
        return false;
    }
    return network <= (m_EndAddress & mask);
}

void CIPRange::Serialize(CArchive& ar) {
    SerializeSettings<IPRangeFields>(ar, *this, kRangeRows);
}

void CIPRange::SaveToRegistry(const std::string& key) const {
    SaveSettings<IPRangeFields>(key.c_str(), *this, kRangeRows);
}

void CIPRange::LoadFromRegistry(const std::string& key) {
    LoadSettings<IPRangeFields>(key.c_str(), *this, kRangeRows);
}

}  // namespace kelvane
