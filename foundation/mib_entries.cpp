/*
 * Reads rows of the interfaces, IP address and TCP connection tables one cell at a time. A cell's
 * identifier is the table's entry, then the column, then the row's index; each Load keeps that
 * index in the row, and a Refresh uses it to ask for the same row again. The reads are chained, so
 * the first failure ends the work: fields read before it have their new values, later ones keep
 * their old.
 */
#include "foundation/mib_entries.h"

namespace kelvane {

namespace {

CMibOid Column(std::initializer_list<UINT> entry, UINT column) {
    CMibOid oid(entry);
    oid.Append({column});
    return oid;
}

// For column 2 of interface 3 this gives 1.3.6.1.2.1.2.2.1.2.3.
CMibOid Cell(const CMibOid& column, const SnmpOid& instance) {
    CMibOid oid = column;
    oid.Append(instance);
    return oid;
}

}  // namespace

CMibOid MibIfColumn(UINT column) {
    return Column({1, 3, 6, 1, 2, 1, 2, 2, 1}, column);
}
CMibOid MibIpAddrColumn(UINT column) {
    return Column({1, 3, 6, 1, 2, 1, 4, 20, 1}, column);
}
CMibOid MibRouteColumn(UINT column) {
    return Column({1, 3, 6, 1, 2, 1, 4, 21, 1}, column);
}
CMibOid MibTcpConnColumn(UINT column) {
    return Column({1, 3, 6, 1, 2, 1, 6, 13, 1}, column);
}

bool CMibIfEntry::Load(DWORD index) {
    ifIndex = index;
    const SnmpOid row{index};
    // Starts as the size of ifPhysAddress; its value after the queries is kept as the address
    // length.
    DWORD length = kMaxPhysAddress;
    const bool ok = MibQueryString(Cell(MibIfColumn(2), row), ifDescr) &&
                    MibQueryInteger(Cell(MibIfColumn(3), row), ifType) &&
                    MibQueryInteger(Cell(MibIfColumn(4), row), ifMtu) &&
                    MibQueryInteger(Cell(MibIfColumn(5), row), ifSpeed) &&
                    MibQueryOctets(Cell(MibIfColumn(6), row), ifPhysAddress, length);
    if (!ok) {
        return false;
    }
    ifPhysAddressLength = length;
    return ReadFrom(8);
}

bool CMibIfEntry::Refresh() {
    return MibQueryInteger(Cell(MibIfColumn(5), {ifIndex}), ifSpeed) && ReadFrom(8);
}

// firstColumn must be at least 8: the array starts at column 8, so column 21 is entry 13 and a
// lower column would index outside it.
bool CMibIfEntry::ReadFrom(UINT firstColumn) {
    DWORD* const columns[] = {&ifOperStatus,   &ifLastChange,   &ifInOctets,      &ifInUcastPkts,
                              &ifInNUcastPkts, &ifInDiscards,   &ifInErrors,      &ifInUnknownProtos,
                              &ifOutOctets,    &ifOutUcastPkts, &ifOutNUcastPkts, &ifOutDiscards,
                              &ifOutErrors,    &ifOutQLen};
    for (UINT column = firstColumn; column <= 21; ++column) {
        if (!MibQueryInteger(Cell(MibIfColumn(column), {ifIndex}), *columns[column - 8])) {
            return false;
        }
    }
    return true;
}

// Column 2 is read first because its value names the interface row that ifEntry loads last.
bool CMibIpAddrEntry::Load(const SnmpOid& row) {
    instance = row;
    return MibQueryInteger(Cell(MibIpAddrColumn(2), instance), ipAdEntIfIndex) && ReadAddressColumns() &&
           ifEntry.Load(ipAdEntIfIndex);
}

// Column 2 is not read again, so the row stays tied to the interface found by Load, which must
// have run before.
bool CMibIpAddrEntry::Refresh() {
    return ReadAddressColumns() && ifEntry.Refresh();
}

bool CMibIpAddrEntry::ReadAddressColumns() {
    return MibQueryAddress(Cell(MibIpAddrColumn(1), instance), ipAdEntAddr) &&
           MibQueryAddress(Cell(MibIpAddrColumn(3), instance), ipAdEntNetMask) &&
           MibQueryInteger(Cell(MibIpAddrColumn(4), instance), ipAdEntBcastAddr) &&
           MibQueryInteger(Cell(MibIpAddrColumn(5), instance), ipAdEntReasmMaxSize);
}

bool CMibTcpConnEntry::Load(const SnmpOid& row) {
    instance = row;
    return MibQueryInteger(Cell(MibTcpConnColumn(1), instance), tcpConnState) &&
           MibQueryAddress(Cell(MibTcpConnColumn(2), instance), tcpConnLocalAddress) &&
           MibQueryInteger(Cell(MibTcpConnColumn(3), instance), tcpConnLocalPort) &&
           MibQueryAddress(Cell(MibTcpConnColumn(4), instance), tcpConnRemAddress) &&
           MibQueryInteger(Cell(MibTcpConnColumn(5), instance), tcpConnRemPort);
}

}  // namespace kelvane
