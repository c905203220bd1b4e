/*
 * Recognises one client and holds the address kept for it. MatchOn selects which text of the
 * client is compared with MatchData, and one row table describes the plain fields for the archive,
 * the save and the load. Copying, archiving and registry access all handle the fields first and
 * then the options container, which does its own share.
 */
#include "netservices/dhcp_reservation.h"

#include <array>

#include "foundation/settings_table.h"
#include "foundation/text_helpers.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace texts = netservices_texts;

KELVANE_IMPLEMENT_DYNCREATE(CDHCPReservation, CObject, 1)

namespace {

using Row = SettingRow<DHCPReservationFields>;

// A row added here changes the archive and the registry form together, because all three settings
// calls use this table.
constexpr std::array<Row, 4> kReservationRows = {
    TextSetting(texts::kDHCPIPAddressValue, &DHCPReservationFields::m_IPAddress, "", 0),
    TextSetting(texts::kDHCPMatchDataValue, &DHCPReservationFields::m_MatchData, "", 1),
    DwordSetting(texts::kDHCPMatchOnValue, &DHCPReservationFields::m_MatchOn, 0, 2),
    DwordSetting(texts::kDHCPScopeIDValue, &DHCPReservationFields::m_ScopeID, 0, 3),
};

}  // namespace

bool CDHCPReservation::Matches(std::string_view hostName, std::string_view hardwareAddress) const {
    // With MatchOn 1 and MatchData "0a1b2c3d4e5f", a client sending "0A1B2C3D4E5F" matches
    // whatever its host name is.
    switch (m_MatchOn) {
        case kMatchHostName:
            return EqualsIgnoringCase(m_MatchData, hostName);
        case kMatchHardwareAddress:
            return EqualsIgnoringCase(m_MatchData, hardwareAddress);
        default:
            return false;
    }
}

void CDHCPReservation::CopyFrom(const CDHCPReservation& other) {
    if (&other == this) {
        return;
    }
    // The cast assigns the field part alone; the options have their own lock and so go through
    // their own CopyFrom.
    static_cast<DHCPReservationFields&>(*this) = other;
    m_Options.CopyFrom(other.m_Options);
}

void CDHCPReservation::Serialize(CArchive& ar) {
    SerializeSettings<DHCPReservationFields>(ar, *this, kReservationRows);
    m_Options.Serialize(ar);
}

void CDHCPReservation::SaveToRegistry(const std::string& key) const {
    SaveSettings<DHCPReservationFields>(key.c_str(), *this, kReservationRows);
    m_Options.SaveToRegistry(key + "\\" + texts::kDHCPOptionsKey);
}

void CDHCPReservation::LoadFromRegistry(const std::string& key) {
    LoadSettings<DHCPReservationFields>(key.c_str(), *this, kReservationRows);
    m_Options.LoadFromRegistry(key + "\\" + texts::kDHCPOptionsKey);
}

}  // namespace kelvane
