#pragma once
// CMachineMap: the engine's machine table, the client machines keyed by their dotted address.
//
// Ownership: the table owns its machines (see CLockableMap); deleting a machine ends the sessions it
// still has. Archive form: that of CLockableMap, each machine as "CMachine".
//
// Threads: Add, Remove and Lookup take the table's lock themselves; callers that keep a machine from
// Lookup hold the lock while they use it. Every machine is deleted under the lock, so a session that
// finds its machine through the table under the lock can use it. Lock order: the table, then a
// machine.

#include <memory>
#include <string>
#include <string_view>

#include "engine/machine.h"
#include "foundation/lockable_map.h"

namespace kelvane {

class CMachineMap : public CLockableMap, public SessionMachineTable {
    KELVANE_DECLARE_DYNCREATE(CMachineMap)

  public:
    CMachineMap() = default;
    ~CMachineMap();

    // Enters the machine under its address, deleting a machine that the address held.
    void Add(std::unique_ptr<CMachine> machine);
    // Detaches the machine of `address`; null when there is none.
    std::unique_ptr<CMachine> Remove(std::string_view address);
    // The machine of `address`, or null.
    CMachine* Lookup(std::string_view address) const;
    // The machine of `session` while it still holds the session, or null. The caller holds the lock.
    CMachine* FindMachineOf(const CSession& session) const;
    // SessionMachineTable.
    void EndSession(const std::string& address, DWORD sessionId, DWORD code) override;
    // Under the lock: deletes every machine (each ends its sessions, whose objects belong to their
    // threads and services) and empties the table.
    void DeleteAll();

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CMachine::RuntimeClass(); }
};

}  // namespace kelvane
