#pragma once
// A MibSource whose tables a test writes. The tables are shared with the test through a pointer,
// so the test can change them after handing the source to an agent.

#include <functional>
#include <memory>

#include "platform/mib_source.h"

namespace kelvane::testing {

struct FakeMibTables {
    std::vector<MibInterfaceRow> interfaces;
    std::vector<MibIpAddressRow> addresses;
    std::vector<MibRouteRow> routes;
    std::vector<MibTcpConnectionRow> connections;
    int routeReads = 0;
    // Called before each read of the routes, with the number of earlier reads.
    std::function<void(FakeMibTables&)> beforeRouteRead;
};

class FakeMibSource final : public MibSource {
  public:
    explicit FakeMibSource(std::shared_ptr<FakeMibTables> tables) : m_Tables(std::move(tables)) {}
    std::vector<MibInterfaceRow> ReadInterfaces() override { return m_Tables->interfaces; }
    std::vector<MibIpAddressRow> ReadIpAddresses() override { return m_Tables->addresses; }
    std::vector<MibRouteRow> ReadRoutes() override {
        if (m_Tables->beforeRouteRead) {
            m_Tables->beforeRouteRead(*m_Tables);
        }
        ++m_Tables->routeReads;
        return m_Tables->routes;
    }
    std::vector<MibTcpConnectionRow> ReadTcpConnections() override { return m_Tables->connections; }

  private:
    std::shared_ptr<FakeMibTables> m_Tables;
};

inline MibInterfaceRow FakeInterface(DWORD index, const char* name, DWORD type) {
    MibInterfaceRow row;
    row.index = index;
    row.description = name;
    row.type = type;
    row.mtu = 1500;
    row.speed = 100000000;
    row.physicalAddress = {0x02, 0, 0, 0, 0, static_cast<BYTE>(index)};
    row.adminStatus = row.operStatus = MIB_IF_STATUS_UP;
    row.inOctets = 1000 * index;
    row.outOctets = 2000 * index;
    return row;
}

}  // namespace kelvane::testing
