#pragma once
// CDHCPLease: one address handed to (or held for) one client of the DHCP server. The engine's lease
// table (dhcp_lease_table.h) indexes the records by address, computer name and hardware address.
//
// Registry form: one key per lease, "DHCP\Leases\<address>", with the seven values of the settings
// table in its order. Leases do not travel in archives: Serialize does nothing.

#include <string>

#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

inline constexpr const char* kLeasesKey = "DHCP\\Leases";

enum DHCPLeaseStatus : DWORD {
    kLeaseFree = 0,
    kLeaseOffered = 1,
    kLeaseBound = 2,
    kLeaseReleased = 3,
    kLeaseReserved = 4,
};

struct DHCPLeaseFields {
    std::string m_IPAddress;
    // Upper-case hexadecimal digits, two a byte.
    std::string m_MACAddress;
    std::string m_ComputerName;
    DWORD m_ClientStatus = kLeaseFree;
    DWORD m_ScopeID = 0;
    // Seconds since 1970 when the lease was made or last renewed.
    DWORD m_TimeStamp = 0;
    // Seconds from TimeStamp until expiry.
    DWORD m_LeaseDuration = 0;
};

class CDHCPLease : public CObject, public DHCPLeaseFields {
  public:
    static constexpr DWORD kNeverExpires = 0xFFFFFFFF;

    CDHCPLease() = default;
    // TimeStamp becomes the current time.
    CDHCPLease(const std::string& ipAddress, DWORD scopeID, const std::string& computerName,
               const std::string& macAddress, DWORD leaseDuration, DWORD clientStatus);

    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);

    // True for a released lease; never for kNeverExpires; else when TimeStamp + LeaseDuration (summed
    // without wrapping) lies before now.
    bool IsExpired() const;

    // TimeStamp becomes now; a non-zero `duration` (seconds) becomes LeaseDuration, 0 keeps it.
    void Renew(DWORD duration);
    // For a released lease, the seconds since it expired (now - TimeStamp - LeaseDuration); 0 for
    // every other state. Never below 0: a lease released a moment ago has expired 0 seconds ago.
    DWORD SecondsSinceExpiry() const;

    // The state changes that the DHCP server makes; a lease in the engine's table changes only
    // through DHCPLeaseTable::ChangeLease, which keeps its indexes.
    // An acknowledged request: a reserved lease stays reserved and takes the client's hardware
    // address and name; any other becomes bound. Renewed, its duration kept.
    void Bind(const std::string& macAddress, const std::string& computerName);
    // The client's release: released, LeaseDuration 1, TimeStamp now.
    void Release();

    // The lease's registry key, "DHCP\Leases\<address>".
    static std::string RegistryKey(const std::string& ipAddress);
    // Seconds since 1970 on the engine's clock.
    static DWORD Now();
};

}  // namespace kelvane
