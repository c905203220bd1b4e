#include "engine/machine_map.h"

#include <mutex>

#include "engine/session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CMachineMap, CLockableMap, 1)

CMachineMap::~CMachineMap() {
    DeleteAll();
}

void CMachineMap::Add(std::unique_ptr<CMachine> machine) {
    std::lock_guard lock(*this);
    const std::string address = machine->m_Address;
    SetAt(address, std::move(machine));
}

std::unique_ptr<CMachine> CMachineMap::Remove(std::string_view address) {
    std::lock_guard lock(*this);
    std::unique_ptr<CObject> element = RemoveKey(address);
    return std::unique_ptr<CMachine>(static_cast<CMachine*>(element.release()));
}

CMachine* CMachineMap::Lookup(std::string_view address) const {
    return FindAs<CMachine>(address);
}

CMachine* CMachineMap::FindMachineOf(const CSession& session) const {
    CMachine* machine = Lookup(session.GetMachineAddress());
    // Found by address, so it may be a newer machine of that address; session numbers are never
    // reused, so only the session's own machine holds it.
    return machine != nullptr && machine->FindSession(session.GetId()) == &session ? machine : nullptr;
}

void CMachineMap::EndSession(const std::string& address, DWORD sessionId, DWORD code) {
    std::lock_guard lock(*this);
    if (CMachine* machine = Lookup(address)) {
        machine->EndSession(sessionId, code);
    }
}

void CMachineMap::DeleteAll() {
    std::lock_guard lock(*this);
    // One at a time, each out of the table before it goes, so that the end of its sessions finds no
    // machine to remove.
    while (!IsEmpty()) {
        std::unique_ptr<CObject> machine = RemoveKey(GetElements().begin()->first);
    }
}

}  // namespace kelvane
