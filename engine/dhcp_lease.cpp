/*
 * Holds the state and time rules of a single lease. Expiry is not stored but worked out from the
 * time stamp, the duration and the current second, so a lease runs out without being touched.
 * Nothing here locks or updates an index; that is the lease table's part.
 */
#include "engine/dhcp_lease.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "foundation/settings_table.h"
#include "platform/clock.h"

namespace kelvane {

namespace {

using Row = SettingRow<DHCPLeaseFields>;

const std::array<Row, 7> kLeaseRows = {
    TextSetting("IPAddress", &DHCPLeaseFields::m_IPAddress, "", kNotArchived),
    TextSetting("MACAddress", &DHCPLeaseFields::m_MACAddress, "", kNotArchived),
    TextSetting("ComputerName", &DHCPLeaseFields::m_ComputerName, "", kNotArchived),
    DwordSetting("ClientStatus", &DHCPLeaseFields::m_ClientStatus, 0, kNotArchived),
    DwordSetting("ScopeID", &DHCPLeaseFields::m_ScopeID, 0, kNotArchived),
    DwordSetting("TimeStamp", &DHCPLeaseFields::m_TimeStamp, 0, kNotArchived),
    DwordSetting("LeaseDuration", &DHCPLeaseFields::m_LeaseDuration, 0, kNotArchived),
};

}  // namespace

CDHCPLease::CDHCPLease(const std::string& ipAddress, DWORD scopeID, const std::string& computerName,
                       const std::string& macAddress, DWORD leaseDuration, DWORD clientStatus) {
    // The fields belong to a base class, so the constructor's initializer list cannot name them
    // one by one.
    m_IPAddress = ipAddress;
    m_ScopeID = scopeID;
    m_ComputerName = computerName;
    m_MACAddress = macAddress;
    m_LeaseDuration = leaseDuration;
    m_ClientStatus = clientStatus;
    m_TimeStamp = Now();
}

void CDHCPLease::Serialize(CArchive&) {}

void CDHCPLease::SaveToRegistry(const std::string& key) const {
    SaveSettings<DHCPLeaseFields>(key.c_str(), *this, kLeaseRows);
}

void CDHCPLease::LoadFromRegistry(const std::string& key) {
    LoadSettings<DHCPLeaseFields>(key.c_str(), *this, kLeaseRows);
}

bool CDHCPLease::IsExpired() const {
    // Tested before the duration, so a released lease counts as expired even with kNeverExpires.
    if (m_ClientStatus == kLeaseReleased) {
        return true;
    }
    if (m_LeaseDuration == kNeverExpires) {
        return false;
    }
    // In 64 bits: a lease made shortly before 2106 must not wrap into the past.
    return std::uint64_t{m_TimeStamp} + m_LeaseDuration < Now();
}

void CDHCPLease::Renew(DWORD duration) {
    m_TimeStamp = Now();
    if (duration != 0) {
        m_LeaseDuration = duration;
    }
}

DWORD CDHCPLease::SecondsSinceExpiry() const {
    if (m_ClientStatus != kLeaseReleased) {
        return 0;
    }
    // In 64 bits and never below 0: in 32 bits a lease released this second (duration 1) would have
    // expired 4294967295 seconds ago and be the first one reused.
    const std::int64_t since = std::int64_t{Now()} - m_TimeStamp - m_LeaseDuration;
    return since <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(since, 0xFFFFFFFF));
}

void CDHCPLease::Bind(const std::string& macAddress, const std::string& computerName) {
    if (m_ClientStatus == kLeaseReserved) {
        m_MACAddress = macAddress;
        m_ComputerName = computerName;
    } else {
        m_ClientStatus = kLeaseBound;
    }
    // The 0 keeps the duration. After Release that is 1 second, so a lease taken up again needs a
    // Renew with a real duration as well.
    Renew(0);
}

void CDHCPLease::Release() {
    m_ClientStatus = kLeaseReleased;
    // Released at second 1000, the lease has stamp 1000 and duration 1, so at 1010
    // SecondsSinceExpiry gives 9.
    Renew(1);
}

std::string CDHCPLease::RegistryKey(const std::string& ipAddress) {
    return std::string(kLeasesKey) + "\\" + ipAddress;
}

DWORD CDHCPLease::Now() {
    const auto since1970 = CurrentClock().WallTime().time_since_epoch();
    // Unsigned 32-bit seconds last until 2106, which is why the sums above are done in 64 bits.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since1970).count());
}

}  // namespace kelvane
