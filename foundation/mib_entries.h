#pragma once
// Rows of the MIB-II tables (RFC 1213), read through theSnmpExtensionAgent. Field names are the
// MIB's object names; addresses are in host byte order. A row is a plain value: copy it freely.
// Loads and refreshes answer true only when every read succeeded; they never throw.

#include <string>

#include "foundation/snmp_extension_agent.h"
#include "platform/win_types.h"

namespace kelvane {

// The base of the tables and their rows.
class CMibObject {
  public:
    virtual ~CMibObject() = default;
};

// One row of the interfaces table.
class CMibIfEntry : public CMibObject {
  public:
    static constexpr std::size_t kMaxPhysAddress = 10;

    // Reads columns 2 to 6 and 8 to 21 of row `ifIndex` (ifAdminStatus is not read).
    bool Load(DWORD ifIndex);
    // Reads ifSpeed and columns 8 to 21 again.
    bool Refresh();

    DWORD ifIndex = 0;
    std::string ifDescr;
    DWORD ifType = 0;
    DWORD ifMtu = 0;
    DWORD ifSpeed = 0;
    BYTE ifPhysAddress[kMaxPhysAddress] = {};
    DWORD ifPhysAddressLength = 0;
    DWORD ifOperStatus = 0;
    DWORD ifLastChange = 0;
    DWORD ifInOctets = 0, ifInUcastPkts = 0, ifInNUcastPkts = 0, ifInDiscards = 0, ifInErrors = 0,
          ifInUnknownProtos = 0;
    DWORD ifOutOctets = 0, ifOutUcastPkts = 0, ifOutNUcastPkts = 0, ifOutDiscards = 0, ifOutErrors = 0,
          ifOutQLen = 0;

  private:
    bool ReadFrom(UINT firstColumn);
};

// One row of the IP address table, with the row of its interface.
class CMibIpAddrEntry : public CMibObject {
  public:
    // Reads the five columns of the row named by `instance` (the row's index: its address as four
    // sub-identifiers) and loads its interface row.
    bool Load(const SnmpOid& instance);
    // Reads columns 1, 3, 4 and 5 again and refreshes the interface row.
    bool Refresh();

    DWORD ipAdEntAddr = 0;
    DWORD ipAdEntIfIndex = 0;
    DWORD ipAdEntNetMask = 0;
    DWORD ipAdEntBcastAddr = 0;
    DWORD ipAdEntReasmMaxSize = 0;
    SnmpOid instance;
    CMibIfEntry ifEntry;

  private:
    // Columns 1, 3, 4 and 5.
    bool ReadAddressColumns();
};

// One row of the IP route table, filled column by column by CMibTable::LoadRouteTable.
class CMibRouteEntry : public CMibObject {
  public:
    DWORD ipRouteDest = 0;
    DWORD ipRouteIfIndex = 0;
    DWORD ipRouteMetric1 = 0, ipRouteMetric2 = 0, ipRouteMetric3 = 0, ipRouteMetric4 = 0;
    DWORD ipRouteNextHop = 0;
    DWORD ipRouteType = 0;
    DWORD ipRouteProto = 0;
    DWORD ipRouteAge = 0;
    DWORD ipRouteMask = 0;
    DWORD ipRouteMetric5 = 0;
};

// One row of the TCP connection table.
class CMibTcpConnEntry : public CMibObject {
  public:
    // Reads the five columns of the row named by `instance` (local address, local port, remote
    // address, remote port as sub-identifiers).
    bool Load(const SnmpOid& instance);

    DWORD tcpConnState = 0;
    DWORD tcpConnLocalAddress = 0;
    DWORD tcpConnLocalPort = 0;
    DWORD tcpConnRemAddress = 0;
    DWORD tcpConnRemPort = 0;
    SnmpOid instance;
};

// The column identifiers of the tables: entry.column.
CMibOid MibIfColumn(UINT column);
CMibOid MibIpAddrColumn(UINT column);
CMibOid MibRouteColumn(UINT column);
CMibOid MibTcpConnColumn(UINT column);

}  // namespace kelvane
