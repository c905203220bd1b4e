/*
 * Answers SNMP GET and GET-NEXT from four tables, each flattened into a sorted map from full
 * object identifier to value. Query takes the lock and hands the bindings one at a time to Answer,
 * which picks the table by prefix and asks Fresh for its cells. Fresh refills an outdated map by
 * running the table's fill function on the source. The map compares identifiers element by
 * element, so GET is a plain lookup and GET-NEXT an upper bound.
 */
#include "platform/mib_agent.h"

#include <algorithm>
#include <functional>
#include <map>

namespace kelvane {

namespace {

using Cells = std::map<SnmpOid, SnmpValue>;

const SnmpOid kIfEntry = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const SnmpOid kIpAddrEntry = {1, 3, 6, 1, 2, 1, 4, 20, 1};
const SnmpOid kIpRouteEntry = {1, 3, 6, 1, 2, 1, 4, 21, 1};
const SnmpOid kTcpConnEntry = {1, 3, 6, 1, 2, 1, 6, 13, 1};

SnmpValue Number(BYTE type, DWORD value) {
    return SnmpValue{type, value, {}};
}
// The signed value keeps its bit pattern in the unsigned field: -1, the default of metric2 to
// metric5, is stored as 0xFFFFFFFF.
SnmpValue Integer(LONG value) {
    return Number(ASN_INTEGER, static_cast<DWORD>(value));
}
SnmpValue Octets(std::vector<BYTE> bytes) {
    return SnmpValue{ASN_OCTETSTRING, 0, std::move(bytes)};
}

std::vector<BYTE> NetworkOrder(DWORD hostOrder) {
    return {static_cast<BYTE>(hostOrder >> 24), static_cast<BYTE>(hostOrder >> 16),
            static_cast<BYTE>(hostOrder >> 8), static_cast<BYTE>(hostOrder)};
}

SnmpValue Address(DWORD hostOrder) {
    return SnmpValue{ASN_IPADDRESS, 0, NetworkOrder(hostOrder)};
}

void AppendAddress(SnmpOid& oid, DWORD hostOrder) {
    for (BYTE b : NetworkOrder(hostOrder)) {
        oid.push_back(b);
    }
}

// Adds the cells of one row: prefix.column.index for each column. An index already present (a
// second route to one destination) keeps the first row's cells.
class RowWriter {
  public:
    // The cells and the prefix are held by reference and must outlive the writer; the callers pass
    // file-level constants as prefixes.
    RowWriter(Cells& cells, const SnmpOid& prefix, SnmpOid index)
        : m_Cells(cells), m_Prefix(prefix), m_Index(index) {}
    void Column(UINT column, SnmpValue value) {
        // The column comes before the row index, so a GET-NEXT walk runs down one column through
        // all rows before the next column starts. Column 10 of interface 2 is named
        // 1.3.6.1.2.1.2.2.1.10.2.
        SnmpOid name = m_Prefix;
        name.push_back(column);
        name.insert(name.end(), m_Index.begin(), m_Index.end());
        m_Cells.try_emplace(std::move(name), std::move(value));
    }

  private:
    Cells& m_Cells;
    const SnmpOid& m_Prefix;
    SnmpOid m_Index;
};

void FillInterfaces(MibSource& source, Cells& cells) {
    for (const MibInterfaceRow& r : source.ReadInterfaces()) {
        RowWriter row(cells, kIfEntry, {r.index});
        row.Column(1, Integer(static_cast<LONG>(r.index)));
        row.Column(2, Octets({r.description.begin(), r.description.end()}));
        row.Column(3, Integer(static_cast<LONG>(r.type)));
        row.Column(4, Integer(static_cast<LONG>(r.mtu)));
        row.Column(5, Number(ASN_GAUGE32, r.speed));
        row.Column(6, Octets(r.physicalAddress));
        row.Column(7, Integer(static_cast<LONG>(r.adminStatus)));
        row.Column(8, Integer(static_cast<LONG>(r.operStatus)));
        row.Column(9, Number(ASN_TIMETICKS, r.lastChange));
        const DWORD counters[] = {r.inOctets,      r.inUcastPkts,     r.inNUcastPkts, r.inDiscards,
                                  r.inErrors,      r.inUnknownProtos, r.outOctets,    r.outUcastPkts,
                                  r.outNUcastPkts, r.outDiscards,     r.outErrors};
        // The array order decides the column numbers: inOctets lands in column 10 and outErrors,
        // the eleventh entry, in column 20. Reordering the array would serve counters under the
        // wrong names.
        for (UINT i = 0; i < std::size(counters); ++i) {
            row.Column(10 + i, Number(ASN_COUNTER32, counters[i]));
        }
        row.Column(21, Number(ASN_GAUGE32, r.outQLen));
    }
}

void FillIpAddresses(MibSource& source, Cells& cells) {
    for (const MibIpAddressRow& r : source.ReadIpAddresses()) {
        SnmpOid index;
        AppendAddress(index, r.address);
        RowWriter row(cells, kIpAddrEntry, index);
        row.Column(1, Address(r.address));
        row.Column(2, Integer(static_cast<LONG>(r.ifIndex)));
        row.Column(3, Address(r.netMask));
        row.Column(4, Integer(static_cast<LONG>(r.broadcastBit)));
        row.Column(5, Integer(static_cast<LONG>(r.reassemblyMaxSize)));
    }
}

void FillRoutes(MibSource& source, Cells& cells) {
    auto routes = source.ReadRoutes();
    // RowWriter keeps the first row of a destination, so sorting by ascending metric makes the
    // cheapest route win. Of two routes with metrics 5 and 1 the second is served; equal metrics
    // keep the order the source gave.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const MibRouteRow& a, const MibRouteRow& b) { return a.metric1 < b.metric1; });
    for (const MibRouteRow& r : routes) {
        SnmpOid index;
        AppendAddress(index, r.destination);
        RowWriter row(cells, kIpRouteEntry, index);
        row.Column(1, Address(r.destination));
        row.Column(2, Integer(static_cast<LONG>(r.ifIndex)));
        row.Column(3, Integer(r.metric1));
        row.Column(4, Integer(r.metric2));
        row.Column(5, Integer(r.metric3));
        row.Column(6, Integer(r.metric4));
        row.Column(7, Address(r.nextHop));
        row.Column(8, Integer(static_cast<LONG>(r.type)));
        row.Column(9, Integer(static_cast<LONG>(r.protocol)));
        row.Column(10, Integer(static_cast<LONG>(r.age)));
        row.Column(11, Address(r.mask));
        row.Column(12, Integer(r.metric5));
    }
}

void FillTcpConnections(MibSource& source, Cells& cells) {
    for (const MibTcpConnectionRow& r : source.ReadTcpConnections()) {
        SnmpOid index;
        AppendAddress(index, r.localAddress);
        index.push_back(r.localPort);
        AppendAddress(index, r.remoteAddress);
        index.push_back(r.remotePort);
        RowWriter row(cells, kTcpConnEntry, index);
        row.Column(1, Integer(static_cast<LONG>(r.state)));
        row.Column(2, Address(r.localAddress));
        row.Column(3, Integer(static_cast<LONG>(r.localPort)));
        row.Column(4, Address(r.remoteAddress));
        row.Column(5, Integer(static_cast<LONG>(r.remotePort)));
    }
}

}  // namespace

// One served table with its cached cells. Until `read` is set, `readAt` holds no real time and
// must not be compared.
struct MibAgent::Table {
    std::function<void(MibSource&, Cells&)> fill;
    Cells cells;
    bool read = false;
    std::chrono::steady_clock::time_point readAt;
};

MibAgent::MibAgent(std::unique_ptr<MibSource> source, std::chrono::milliseconds cacheLifetime)
    : m_Source(std::move(source)), m_CacheLifetime(cacheLifetime) {
    // In identifier order, so that GET-NEXT passes from the end of one table to the next.
    for (auto fill : {FillInterfaces, FillIpAddresses, FillRoutes, FillTcpConnections}) {
        m_Tables.push_back(std::make_unique<Table>(Table{fill, {}, false, {}}));
    }
}

// Defined here because Table is incomplete in the header, and deleting the tables needs the
// complete type.
MibAgent::~MibAgent() = default;

bool MibAgent::Init(DWORD /*timeZeroReference*/) {
    return true;
}

MibAgent::Table& MibAgent::Fresh(std::size_t index) {
    Table& table = *m_Tables[index];
    // Taken before the source is read, so the time spent reading counts towards the age of the
    // copy. With a lifetime of zero the age is always sufficient, and each call reads again.
    const auto now = std::chrono::steady_clock::now();
    if (!table.read || now - table.readAt >= m_CacheLifetime) {
        table.cells.clear();
        table.fill(*m_Source, table.cells);
        table.read = true;
        table.readAt = now;
    }
    return table;
}

bool MibAgent::Answer(BYTE requestType, SnmpVarBind& binding) {
    // Runs parallel to m_Tables: entry i must be the prefix of the table that the constructor put
    // at position i. Both lists must also stay in ascending identifier order for GET-NEXT.
    const SnmpOid* prefixes[] = {&kIfEntry, &kIpAddrEntry, &kIpRouteEntry, &kTcpConnEntry};
    for (std::size_t i = 0; i < m_Tables.size(); ++i) {
        const SnmpOid& prefix = *prefixes[i];
        // The size test comes first because std::equal would otherwise read past the end of a name
        // shorter than the prefix.
        const bool inTable = binding.name.size() >= prefix.size() &&
                             std::equal(prefix.begin(), prefix.end(), binding.name.begin());
        if (requestType == SNMP_PDU_GET) {
            if (!inTable) {
                continue;
            }
            const Cells& cells = Fresh(i).cells;
            const auto found = cells.find(binding.name);
            // The prefixes do not overlap, so no later table could hold this name and the search
            // ends here.
            if (found == cells.end()) {
                return false;
            }
            binding.value = found->second;
            return true;
        }
        // GET-NEXT: this table can hold the next name only when the name does not lie past it.
        if (!inTable && !std::lexicographical_compare(binding.name.begin(), binding.name.end(),
                                                      prefix.begin(), prefix.end())) {
            continue;
        }
        // A name that sorts before the prefix gets the table's first cell, a name inside the table
        // the cell after it. When nothing follows, or the table is empty, the loop goes on to the
        // next table with the name unchanged.
        const Cells& cells = Fresh(i).cells;
        const auto next = cells.upper_bound(binding.name);
        if (next != cells.end()) {
            binding.name = next->first;
            binding.value = next->second;
            return true;
        }
    }
    if (requestType == SNMP_PDU_GETNEXT) {
        binding.value = SnmpValue{SNMP_EXCEPTION_ENDOFMIBVIEW, 0, {}};
        return true;
    }
    return false;
}

bool MibAgent::Query(BYTE requestType, SnmpVarBindList& bindings, LONG& errorStatus, LONG& errorIndex) {
    if (requestType != SNMP_PDU_GET && requestType != SNMP_PDU_GETNEXT) {
        return false;
    }
    // Held for the whole request, as it guards the cached cells and keeps calls to the source to
    // one thread at a time.
    std::lock_guard lock(m_Lock);
    errorStatus = SNMP_ERRORSTATUS_NOERROR;
    errorIndex = 0;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        // Bindings before the failing one keep their answers and later ones are not touched. Query
        // still returns true then, so callers must look at errorStatus as well.
        if (m_Source == nullptr || !Answer(requestType, bindings[i])) {
            errorStatus = SNMP_ERRORSTATUS_NOSUCHNAME;
            errorIndex = static_cast<LONG>(i + 1);
            break;
        }
    }
    return true;
}

}  // namespace kelvane
