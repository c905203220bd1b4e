#pragma once
// The IP address table or the IP route table of the machine (one kind of row per table object),
// read through theSnmpExtensionAgent, and the TCP connection check of the dial-up idle test.
//
// The table owns its rows. Every operation takes the table's lock, so any thread may call any of
// them; nothing throws.

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/mib_entries.h"

namespace kelvane {

class CMibTable : public CMibObject {
  public:
    // Walks the address table from scratch, keeping each row that loads completely. True, and the
    // table counts as loaded, when the walk ended by leaving the column rather than by a failed
    // query.
    bool LoadIpAddrTable();
    // Loads the address table when it is not loaded; copies the row of `address` (host order).
    bool FindIpAddrEntry(DWORD address, CMibIpAddrEntry& entry);
    // Loads the address table when it is not loaded; the address of the first row on `ifIndex`, or 0.
    DWORD GetAddressOfInterface(DWORD ifIndex);

    // Walks the route table's columns 1 to 12 from scratch: column 1 makes one row per answer, the
    // later columns fill those rows in order (answers beyond the last row are ignored). The table
    // counts as loaded whatever the walks give; true when every walk ended by leaving its column.
    bool LoadRouteTable();
    // Deletes every row and loads the route table again.
    bool ReloadRouteTable();

    bool IsLoaded() const;
    std::size_t GetRowCount() const;
    // Copies of the rows, in table order.
    std::vector<CMibIpAddrEntry> GetIpAddrEntries() const;
    std::vector<CMibRouteEntry> GetRouteEntries() const;

  private:
    void DeleteRows();
    bool EnsureIpAddrTable();
    template <typename Row>
    std::vector<Row> RowsOf() const;

    mutable std::recursive_mutex m_Lock;
    std::vector<std::unique_ptr<CMibObject>> m_Rows;
    bool m_Loaded = false;
    std::size_t m_RowCount = 0;
};

// True when the TCP connection table holds a connection on `localAddress` (host order) that is
// opening or open (synSent, synReceived or established); listening sockets and closing or closed
// connections do not count.
bool HasActiveTcpConnection(DWORD localAddress);

}  // namespace kelvane
