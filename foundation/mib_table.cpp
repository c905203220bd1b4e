/*
 * Fills a table with address rows or route rows by walking MIB columns, and answers look-ups from
 * the rows kept. Address rows are found by walking one column and loading each row by its index;
 * route rows are made from the first column and filled by position from the others. The address
 * look-ups load the table when needed, while the copying getters return just what is there. The
 * lock is recursive because operations that hold it call others that take it.
 */
#include "foundation/mib_table.h"

namespace kelvane {

namespace {

constexpr UINT kRouteColumns = 12;
// The sub-identifiers before a row's index: entry (9) and column (1).
constexpr std::size_t kColumnLength = 10;

// Where the n-th answer of route column `column` goes.
DWORD* RouteField(CMibRouteEntry& row, UINT column) {
    DWORD* const fields[kRouteColumns] = {&row.ipRouteDest,    &row.ipRouteIfIndex, &row.ipRouteMetric1,
                                          &row.ipRouteMetric2, &row.ipRouteMetric3, &row.ipRouteMetric4,
                                          &row.ipRouteNextHop, &row.ipRouteType,    &row.ipRouteProto,
                                          &row.ipRouteAge,     &row.ipRouteMask,    &row.ipRouteMetric5};
    return fields[column - 1];
}

}  // namespace

void CMibTable::DeleteRows() {
    m_Rows.clear();
    m_RowCount = 0;
    m_Loaded = false;
}

bool CMibTable::LoadIpAddrTable() {
    std::lock_guard lock(m_Lock);
    // A retried load starts afresh, so that the rows of a failed walk are not kept twice.
    DeleteRows();
    const bool walked = MibWalkColumn(MibIpAddrColumn(1), [this](const CMibOid& oid, const SnmpValue&) {
        auto entry = std::make_unique<CMibIpAddrEntry>();
        // A row that fails to load is left out without ending the walk or making it count as
        // failed.
        if (entry->Load(oid.Tail(kColumnLength))) {
            m_Rows.push_back(std::move(entry));
        }
        return true;
    });
    m_RowCount = m_Rows.size();
    // After a failed walk the rows found so far stay, but the table does not count as loaded, so
    // the next address look-up walks again.
    m_Loaded = walked;
    return walked;
}

bool CMibTable::EnsureIpAddrTable() {
    return m_Loaded || LoadIpAddrTable();
}

bool CMibTable::FindIpAddrEntry(DWORD address, CMibIpAddrEntry& entry) {
    std::lock_guard lock(m_Lock);
    // The result is not checked: after a failed load the search covers whatever rows were kept.
    EnsureIpAddrTable();
    for (const auto& row : m_Rows) {
        if (const auto* ip = dynamic_cast<const CMibIpAddrEntry*>(row.get());
            ip != nullptr && ip->ipAdEntAddr == address) {
            entry = *ip;
            return true;
        }
    }
    return false;
}

DWORD CMibTable::GetAddressOfInterface(DWORD ifIndex) {
    std::lock_guard lock(m_Lock);
    EnsureIpAddrTable();
    for (const auto& row : m_Rows) {
        if (const auto* ip = dynamic_cast<const CMibIpAddrEntry*>(row.get());
            ip != nullptr && ip->ipAdEntIfIndex == ifIndex) {
            return ip->ipAdEntAddr;
        }
    }
    return 0;
}

bool CMibTable::LoadRouteTable() {
    std::lock_guard lock(m_Lock);
    DeleteRows();
    m_Loaded = true;
    // These plain pointers stay valid while m_Rows grows, as each row has its own heap allocation,
    // owned by m_Rows.
    std::vector<CMibRouteEntry*> rows;
    bool allWalked = MibWalkColumn(MibRouteColumn(1), [&](const CMibOid&, const SnmpValue& value) {
        auto row = std::make_unique<CMibRouteEntry>();
        row->ipRouteDest = MibValueAsDWORD(value);
        rows.push_back(row.get());
        m_Rows.push_back(std::move(row));
        return true;
    });
    // The &= below does not short-circuit, so the remaining columns are still walked after one has
    // failed.
    for (UINT column = 2; column <= kRouteColumns; ++column) {
        // Answers are matched by position, the third answer of a column going to rows[2], so the
        // count starts again for each column.
        std::size_t next = 0;
        // A route that appeared after column 1 was walked has no row: its answers are ignored.
        allWalked &= MibWalkColumn(MibRouteColumn(column), [&](const CMibOid&, const SnmpValue& value) {
            if (next < rows.size()) {
                *RouteField(*rows[next++], column) = MibValueAsDWORD(value);
            }
            return true;
        });
    }
    m_RowCount = m_Rows.size();
    return allWalked;
}

bool CMibTable::ReloadRouteTable() {
    std::lock_guard lock(m_Lock);
    DeleteRows();
    return LoadRouteTable();
}

bool CMibTable::IsLoaded() const {
    std::lock_guard lock(m_Lock);
    return m_Loaded;
}

std::size_t CMibTable::GetRowCount() const {
    std::lock_guard lock(m_Lock);
    return m_RowCount;
}

// The copies are made under the lock and do not depend on the table afterwards, so a later reload
// leaves them intact. Rows of another kind are skipped.
template <typename Row>
std::vector<Row> CMibTable::RowsOf() const {
    std::lock_guard lock(m_Lock);
    std::vector<Row> copies;
    for (const auto& row : m_Rows) {
        if (const auto* typed = dynamic_cast<const Row*>(row.get()); typed != nullptr) {
            copies.push_back(*typed);
        }
    }
    return copies;
}

std::vector<CMibIpAddrEntry> CMibTable::GetIpAddrEntries() const {
    return RowsOf<CMibIpAddrEntry>();
}
std::vector<CMibRouteEntry> CMibTable::GetRouteEntries() const {
    return RowsOf<CMibRouteEntry>();
}

bool HasActiveTcpConnection(DWORD localAddress) {
    bool active = false;
    MibWalkColumn(MibTcpConnColumn(1), [&](const CMibOid& oid, const SnmpValue&) {
        CMibTcpConnEntry row;
        if (row.Load(oid.Tail(kColumnLength)) && row.tcpConnLocalAddress == localAddress &&
            (row.tcpConnState == MIB_TCP_STATE_SYN_SENT || row.tcpConnState == MIB_TCP_STATE_SYN_RCVD ||
             row.tcpConnState == MIB_TCP_STATE_ESTAB)) {
            active = true;
        }
        // False once a match is found, as no further row can change the answer.
        return !active;
    });
    return active;
}

}  // namespace kelvane
