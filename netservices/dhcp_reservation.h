#pragma once
// CDHCPReservation: a fixed address for one client, found by its host name (MatchOn 0) or by its
// hardware-address text (MatchOn 1, two upper-case hexadecimal digits a byte).
//
// Registry form below its key ("<database key>\Reservations\<IPAddress>"): "IPAddress", "MatchData"
// (REG_SZ, default ""), "MatchOn", "ScopeID" (REG_DWORD, default 0), its options below "Options".
// Archive form: IPAddress, MatchData, MatchOn, ScopeID, then the options container.
//
// Threads: the database's Reservations lock guards the fields; the options have their own lock.

#include <string>
#include <string_view>

#include "foundation/lockable_map.h"
#include "foundation/object.h"
#include "netservices/dhcp_option.h"
#include "platform/win_types.h"

namespace kelvane {

struct DHCPReservationFields {
    // The reserved address, dotted; also its key in the database and the registry.
    std::string m_IPAddress;
    std::string m_MatchData;
    DWORD m_MatchOn = 0;
    DWORD m_ScopeID = 0;
};

class CDHCPReservation : public CObject, public DHCPReservationFields {
    KELVANE_DECLARE_DYNCREATE(CDHCPReservation)

  public:
    static constexpr DWORD kMatchHostName = 0;
    static constexpr DWORD kMatchHardwareAddress = 1;

    CDHCPReservation() = default;
    explicit CDHCPReservation(const DHCPReservationFields& fields) : DHCPReservationFields(fields) {}

    // MatchData equals the host name (MatchOn 0) or the hardware-address text (MatchOn 1), letter case
    // ignored; any other MatchOn never matches.
    bool Matches(std::string_view hostName, std::string_view hardwareAddress) const;
    // The fields and the options of `other`.
    void CopyFrom(const CDHCPReservation& other);

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);

    CDHCPOptionsContainer m_Options;
};

// The database's reservations keyed by IPAddress: a lockable map that loads CDHCPReservation only.
class CDHCPReservationMap : public CLockableMap {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CDHCPReservation::RuntimeClass(); }
};

}  // namespace kelvane
