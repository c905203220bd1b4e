// The DHCP services' part of a whole-configuration save. A DHCP service writes a scope that it makes
// by itself to the registry under its Scopes lock, so the save holds every DHCP service's Scopes and
// Reservations locks (in that order) before its registry transaction opens.

#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine_context.h"
#include "engine/engine_steps.h"
#include "engine/service_manager.h"
#include "netservices/dhcp_service.h"

namespace kelvane {

namespace {

std::shared_ptr<void> HoldDHCPDatabases() {
    auto held = std::make_shared<std::vector<std::unique_lock<const CLockableMap>>>();
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return held;
    }
    // The save holds the manager's lock for its whole span, so no service found here goes before
    // the locks are released.
    std::lock_guard lock(*services);
    for (auto& [name, element] : services->GetElements()) {
        if (auto* dhcp = dynamic_cast<CDHCPService*>(element.get()); dhcp != nullptr) {
            held->push_back(dhcp->m_Database.ScopesLock());
            held->push_back(dhcp->m_Database.ReservationsLock());
        }
    }
    return held;
}

[[maybe_unused]] const bool lockRegistered = RegisterConfigurationLock(HoldDHCPDatabases);

}  // namespace

}  // namespace kelvane
