#pragma once
// The service control manager of this machine. Its database lives in the registry store under
// HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<name>" ("Type", "Start", "ErrorControl",
// "ImagePath", "DisplayName", "ObjectName").
//
// A started service is a detached daemon: the program of "ImagePath" run without arguments in a new
// session, its standard streams on /dev/null. Its program folder (where its pid file "<name>.pid"
// lives) is $KELVANE_HOME, else the folder of the program. The daemon receives the write end of a pipe
// in the environment variable KELVANE_READY_FD and reports that it is ready by writing to it (see
// named_event.h); StartService returns once that happened.
//
// A service counts as running while its pid file names a live process that runs the service's program
// with the program folder as its current directory, so a stale pid file never leads to signalling an
// unrelated process.
//
// Every call answers ERROR_SUCCESS or an error number of service_types.h and leaves it as the calling
// thread's last error too. Any thread may call; nothing throws.

#include <string>

#include "platform/service_types.h"

namespace kelvane {

struct ServiceConfig {
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::string binaryPath;
    std::string displayName;
    std::string account = "LocalSystem";
};

// The registry path of a service's key below HKEY_LOCAL_MACHINE.
std::string ServiceKeyPath(const std::string& name);

// Records a new service; ERROR_SERVICE_EXISTS when one of that name is recorded.
LONG CreateService(const std::string& name, const ServiceConfig& config);

// ERROR_SERVICE_DOES_NOT_EXIST when no such service is recorded.
LONG QueryServiceConfig(const std::string& name, ServiceConfig* config);

// Rewrites the service's type, leaving every other setting.
LONG ChangeServiceType(const std::string& name, DWORD serviceType);

// Removes the service's record with everything below its key. A running service goes on running.
LONG DeleteService(const std::string& name);

// Starts the service as a daemon and waits until it is ready, at most `timeoutMs`.
// ERROR_SERVICE_ALREADY_RUNNING when it runs; ERROR_PROCESS_ABORTED when the daemon ended, or gave up
// its ready pipe, before it was ready; ERROR_SERVICE_REQUEST_TIMEOUT when it did not get ready in time
// (it is left running).
LONG StartService(const std::string& name, DWORD timeoutMs = 60000);

// Delivers the stop control (SIGTERM) and waits until the process has ended, at most `timeoutMs`.
// ERROR_SERVICE_NOT_ACTIVE when it does not run; ERROR_SERVICE_REQUEST_TIMEOUT when it still runs.
LONG StopService(const std::string& name, DWORD timeoutMs = 60000);

// True when the service runs (see above).
bool IsServiceRunning(const std::string& name);

}  // namespace kelvane
