#include "proxies/socks_engine_calls.h"

#include <mutex>

#include "engine/kelvane_engine.h"
#include "engine/machine.h"

namespace kelvane::socks_engine {

DWORD ResolveHost(const std::string& host) {
    return theEngine.ResolveHost(host);
}

bool IsOwnHostAddress(DWORD address) {
    return theEngine.IsOwnHostAddress(address);
}

void CheckDialOnDemand(DialingSession& session) {
    theEngine.CheckDialOnDemand(session);
}

void LogOnMachineUser(CSession& session, const std::string& name) {
    // Through the table: the machine may have been deleted since the session joined it.
    std::lock_guard machinesLock(theEngine.Machines());
    CMachine* machine = theEngine.Machines().FindMachineOf(session);
    if (machine == nullptr) {
        return;
    }
    std::lock_guard lock(*machine);
    machine->SetUserName(name);
    machine->SetLogonLevel(1, true);
}

}  // namespace kelvane::socks_engine
