#pragma once
// An engine context whose DHCP lease table the test holds, installed for the test's life, so that
// code outside the engine (the DHCP configuration) adds and deletes leases where the test sees them.

#include <string>
#include <vector>

#include "engine/dhcp_lease_table.h"
#include "engine/engine_context.h"

namespace kelvane::test {

class LeaseContext : public DefaultEngineContext {
  public:
    LeaseContext() { SetEngineContext(this); }
    ~LeaseContext() override { SetEngineContext(nullptr); }
    LeaseContext(const LeaseContext&) = delete;
    LeaseContext& operator=(const LeaseContext&) = delete;

    void AddLease(const LeaseRef& lease) override { m_Leases.AddLease(lease); }
    void DeleteLease(const std::string& address) override { m_Leases.DeleteLease(address); }
    LeaseRef FindLeaseByAddress(const std::string& address) override {
        return m_Leases.FindLeaseByAddress(address);
    }
    std::vector<std::string> LeaseAddressesOfScope(DWORD scopeID) override {
        return m_Leases.AddressesOfScope(scopeID);
    }
    LeaseRef FindLeaseByKeys(const std::string& name, const std::string& macAddress) override {
        return m_Leases.FindLeaseByKeys(name, macAddress);
    }
    void RenameLease(const LeaseRef& lease, const std::string& newName) override {
        m_Leases.RenameLease(lease, newName);
    }
    void ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) override {
        m_Leases.ChangeLease(lease, change);
    }
    CDHCPLease LeaseSnapshot(const CDHCPLease& lease) override { return m_Leases.Snapshot(lease); }

    DHCPLeaseTable m_Leases;
};

}  // namespace kelvane::test
