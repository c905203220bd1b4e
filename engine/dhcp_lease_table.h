#pragma once
// The engine's table of DHCP leases: three indexes over the same records, by the address text as it
// is, by the computer name in upper case and by the hardware-address text in upper case, so that
// names and hardware addresses match without regard to case. An empty name or hardware address is
// never a key: clients that sent no host name must not find one another's lease.
//
// Records are shared: a reference a caller holds stays valid when another thread deletes the lease
// from the table; the record then simply no longer belongs to it.
//
// Threads: every operation may be called from any thread. The locks are taken in the order address,
// name, hardware address and released in the opposite order.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dhcp_lease.h"

namespace kelvane {

using LeaseRef = std::shared_ptr<CDHCPLease>;

class DHCPLeaseTable {
  public:
    // Stores the lease under its address; a record that held the address first leaves the other two
    // indexes.
    void AddLease(const LeaseRef& lease);
    // Removes the lease of the address and deletes its registry key; nothing when there is none.
    void DeleteLease(const std::string& address);
    LeaseRef FindLeaseByAddress(const std::string& address) const;
    // The lease of the name when there is one (whatever its hardware address), else the lease of the
    // hardware address; empty keys are not looked up.
    LeaseRef FindLeaseByKeys(const std::string& name, const std::string& macAddress) const;
    // Nothing when the new name equals the old without regard to case. An empty new name leaves the
    // lease without a name entry.
    void RenameLease(const LeaseRef& lease, const std::string& newName);
    // An expired offer becomes free; an expired binding loses its registry key and becomes released.
    // No record leaves the table.
    void SweepLeases();
    // A copy of the record's fields as they stand, under the locks that guard their changes: the
    // rename changes the name and the sweep the state while other threads read.
    CDHCPLease Snapshot(const CDHCPLease& lease) const;
    // Applies `change` to the record under the three locks; when the record is in the table, its name
    // and hardware-address entries follow what the change made of them. The change leaves IPAddress
    // as it is and must not call back into the table.
    void ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change);
    // The addresses of the leases of scope `scopeID`, in address order.
    std::vector<std::string> AddressesOfScope(DWORD scopeID) const;
    // Empties the table (the engine's stop).
    void DeleteLeases();

    // Configuration load: every subkey of "DHCP\Leases" whose IPAddress is a dotted address.
    void LoadFromRegistry();
    // Configuration save: every bound or reserved lease under its key; the other keys stay as they are.
    void SaveToRegistry() const;

    std::size_t Size() const;

  private:
    using Index = std::map<std::string, LeaseRef>;

    // Under the name and hardware-address locks.
    void RemoveSecondaryKeys(const CDHCPLease& lease);
    void AddSecondaryKeys(const LeaseRef& lease);

    mutable std::mutex m_AddressMutex;
    mutable std::mutex m_NameMutex;
    mutable std::mutex m_MACMutex;
    Index m_LeasesByAddress;  // under m_AddressMutex
    Index m_LeasesByName;     // under m_NameMutex
    Index m_LeasesByMAC;      // under m_MACMutex
};

}  // namespace kelvane
