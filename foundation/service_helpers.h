#pragma once
// Control of the machine's services by name. Nothing here throws; any thread may call.

#include <string>

namespace kelvane {

// True when the service is recorded and its configuration can be read.
bool ServiceExists(const std::string& name);

// True when the service started, and when it was running already. Waits until it is ready.
bool StartServiceByName(const std::string& name);

// True when the service stopped, and when it was not running. Waits until its process has ended.
bool StopServiceByName(const std::string& name);

// True when the service's record was removed.
bool DeleteServiceByName(const std::string& name);

}  // namespace kelvane
