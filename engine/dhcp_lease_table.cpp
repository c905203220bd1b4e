/*
 * Keeps the leases in memory under three indexes that share the same records, each index with its
 * own lock. The address index holds every lease; the name and hardware address indexes hold only
 * leases with a non-empty text there. Their keys come from the lease's fields, so a change must
 * take the old keys out before the field changes and put the new ones in afterwards. Work on
 * several indexes takes its locks in one scoped_lock, which cannot deadlock against another.
 */
#include "engine/dhcp_lease_table.h"

#include <exception>
#include <vector>

#include "foundation/address_helpers.h"
#include "foundation/config_store.h"
#include "foundation/text_helpers.h"

namespace kelvane {

namespace {

// Names and hardware addresses are indexed without regard to the case of their letters.
std::string IndexKey(const std::string& text) {
    return ToLowerAscii(text);
}

// The record stored under `key`, removed only when it is `lease` itself (another lease may hold the
// same name or hardware address).
void EraseIfSame(std::map<std::string, LeaseRef>& index, const std::string& key, const CDHCPLease& lease) {
    if (key.empty()) {
        return;
    }
    if (auto it = index.find(key); it != index.end() && it->second.get() == &lease) {
        index.erase(it);
    }
}

}  // namespace

// The caller holds the name and hardware address locks, and the lease still has the texts it was
// indexed under.
void DHCPLeaseTable::RemoveSecondaryKeys(const CDHCPLease& lease) {
    EraseIfSame(m_LeasesByName, IndexKey(lease.m_ComputerName), lease);
    EraseIfSame(m_LeasesByMAC, IndexKey(lease.m_MACAddress), lease);
}

void DHCPLeaseTable::AddSecondaryKeys(const LeaseRef& lease) {
    if (!lease->m_ComputerName.empty()) {
        // The last lease added under a name takes the entry; an earlier one with that name is then
        // found by its address only.
        m_LeasesByName[IndexKey(lease->m_ComputerName)] = lease;
    }
    if (!lease->m_MACAddress.empty()) {
        m_LeasesByMAC[IndexKey(lease->m_MACAddress)] = lease;
    }
}

void DHCPLeaseTable::AddLease(const LeaseRef& lease) {
    std::scoped_lock lock(m_AddressMutex, m_NameMutex, m_MACMutex);
    LeaseRef& slot = m_LeasesByAddress[lease->m_IPAddress];
    // A different lease at this address is being replaced. Its other keys must go too, or a search
    // by name would still return a lease that the address index no longer has. Adding the same
    // lease again just rewrites its keys.
    if (slot && slot != lease) {
        RemoveSecondaryKeys(*slot);
    }
    slot = lease;
    AddSecondaryKeys(lease);
}

void DHCPLeaseTable::DeleteLease(const std::string& address) {
    std::scoped_lock lock(m_AddressMutex, m_NameMutex, m_MACMutex);
    const auto it = m_LeasesByAddress.find(address);
    if (it == m_LeasesByAddress.end()) {
        return;
    }
    // This reference keeps the record alive after the erase, since its name and hardware address
    // are still needed below.
    const LeaseRef lease = it->second;
    m_LeasesByAddress.erase(it);
    RemoveSecondaryKeys(*lease);
    ConfigDeleteKey(CDHCPLease::RegistryKey(address).c_str());
}

LeaseRef DHCPLeaseTable::FindLeaseByAddress(const std::string& address) const {
    std::lock_guard lock(m_AddressMutex);
    const auto it = m_LeasesByAddress.find(address);
    return it == m_LeasesByAddress.end() ? nullptr : it->second;
}

LeaseRef DHCPLeaseTable::FindLeaseByKeys(const std::string& name, const std::string& macAddress) const {
    std::scoped_lock lock(m_NameMutex, m_MACMutex);
    // The name wins: when name and hardware address belong to different leases, the one with the
    // name is returned.
    if (!name.empty()) {
        if (const auto it = m_LeasesByName.find(IndexKey(name)); it != m_LeasesByName.end()) {
            return it->second;
        }
    }
    if (!macAddress.empty()) {
        if (const auto it = m_LeasesByMAC.find(IndexKey(macAddress)); it != m_LeasesByMAC.end()) {
            return it->second;
        }
    }
    return nullptr;
}

void DHCPLeaseTable::RenameLease(const LeaseRef& lease, const std::string& newName) {
    std::lock_guard lock(m_NameMutex);
    // Names that differ only in case share one key, so the lease keeps its present spelling.
    if (IndexKey(newName) == IndexKey(lease->m_ComputerName)) {
        return;
    }
    EraseIfSame(m_LeasesByName, IndexKey(lease->m_ComputerName), *lease);
    lease->m_ComputerName = newName;
    if (!newName.empty()) {
        m_LeasesByName[IndexKey(newName)] = lease;
    }
}

void DHCPLeaseTable::SweepLeases() {
    // The keys go after the table's lock is released: a whole-configuration save holds the registry's
    // transaction while it waits for that lock.
    std::vector<std::string> released;
    {
        std::lock_guard lock(m_AddressMutex);
        for (const auto& [address, lease] : m_LeasesByAddress) {
            if (!lease->IsExpired()) {
                continue;
            }
            // An offer that was not taken up becomes free, with no key to delete because only
            // bound and reserved leases are saved. A bound lease becomes released but keeps its
            // stamp and duration, so SecondsSinceExpiry counts from the real expiry and not from
            // this sweep. Expired leases in other states are left as they are.
            if (lease->m_ClientStatus == kLeaseOffered) {
                lease->m_ClientStatus = kLeaseFree;
            } else if (lease->m_ClientStatus == kLeaseBound) {
                released.push_back(address);
                lease->m_ClientStatus = kLeaseReleased;
            }
        }
    }
    try {
        for (const std::string& address : released) {
            ConfigDeleteKey(CDHCPLease::RegistryKey(address).c_str());
        }
    } catch (const std::exception&) {
        // The next save writes only bound and reserved leases; the key of a released one stays.
    }
}

CDHCPLease DHCPLeaseTable::Snapshot(const CDHCPLease& lease) const {
    // All three locks are needed for a consistent copy: SweepLeases changes the status under the
    // address lock alone, and RenameLease the name under the name lock alone.
    std::scoped_lock lock(m_AddressMutex, m_NameMutex, m_MACMutex);
    return lease;
}

void DHCPLeaseTable::ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) {
    std::scoped_lock lock(m_AddressMutex, m_NameMutex, m_MACMutex);
    const auto it = m_LeasesByAddress.find(lease->m_IPAddress);
    // A lease that was deleted or replaced meanwhile is still changed, but gets no index entries,
    // which would make it findable again.
    const bool inTable = it != m_LeasesByAddress.end() && it->second == lease;
    if (inTable) {
        RemoveSecondaryKeys(*lease);
    }
    // The change must leave the IP address alone, since the address index is not rebuilt here.
    change(*lease);
    if (inTable) {
        AddSecondaryKeys(lease);
    }
}

std::vector<std::string> DHCPLeaseTable::AddressesOfScope(DWORD scopeID) const {
    std::lock_guard lock(m_AddressMutex);
    std::vector<std::string> addresses;
    for (const auto& [address, lease] : m_LeasesByAddress) {
        if (lease->m_ScopeID == scopeID) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

// Empties the memory only; the registry keys stay.
void DHCPLeaseTable::DeleteLeases() {
    std::scoped_lock lock(m_AddressMutex, m_NameMutex, m_MACMutex);
    m_LeasesByMAC.clear();
    m_LeasesByName.clear();
    m_LeasesByAddress.clear();
}

void DHCPLeaseTable::LoadFromRegistry() {
    for (const std::string& subkey : ConfigSubkeyNames(kLeasesKey)) {
        auto lease = std::make_shared<CDHCPLease>();
        lease->LoadFromRegistry(CDHCPLease::RegistryKey(subkey));
        // The lease is filed under the address stored in its values, not under the subkey's name;
        // one without a valid address is dropped.
        if (IsDottedHostAddress(lease->m_IPAddress)) {
            AddLease(lease);
        }
    }
}

void DHCPLeaseTable::SaveToRegistry() const {
    std::lock_guard lock(m_AddressMutex);
    for (const auto& [address, lease] : m_LeasesByAddress) {
        if (lease->m_ClientStatus == kLeaseBound || lease->m_ClientStatus == kLeaseReserved) {
            lease->SaveToRegistry(CDHCPLease::RegistryKey(address));
        }
    }
}

std::size_t DHCPLeaseTable::Size() const {
    std::lock_guard lock(m_AddressMutex);
    return m_LeasesByAddress.size();
}

}  // namespace kelvane
