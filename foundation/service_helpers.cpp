/*
 * Reduces the status codes of the service-control calls to yes or no, so callers learn whether the
 * wanted state holds but not why a call failed.
 */
#include "foundation/service_helpers.h"

#include "platform/service_control.h"

namespace kelvane {

bool ServiceExists(const std::string& name) {
    // A failure for whatever reason answers false, not just a missing record.
    return QueryServiceConfig(name, nullptr) == ERROR_SUCCESS;
}

bool StartServiceByName(const std::string& name) {
    const LONG result = StartService(name);
    return result == ERROR_SUCCESS || result == ERROR_SERVICE_ALREADY_RUNNING;
}

bool StopServiceByName(const std::string& name) {
    const LONG result = StopService(name);
    return result == ERROR_SUCCESS || result == ERROR_SERVICE_NOT_ACTIVE;
}

bool DeleteServiceByName(const std::string& name) {
    return DeleteService(name) == ERROR_SUCCESS;
}

}  // namespace kelvane
