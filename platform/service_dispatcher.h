#pragma once
// Runs a service in this process, as the service control manager would. The calling thread becomes
// the dispatcher: it starts the service's main function on a thread of its own and turns SIGTERM and
// SIGINT, which stand for the stop control, into calls of the service's control handler on the
// dispatcher thread. The signals are taken with a signalfd, never in a signal handler; they are blocked
// in the dispatcher thread before any thread of the service exists, so every thread inherits the block.
//
// The stop control reaches the handler only while the service reports that it runs and accepts the
// stop; a stop that arrives while it is starting waits until it reports running, and one that arrives
// while it is stopping is dropped. The dispatcher returns once the service's main function has
// returned.

#include <string>

#include "platform/service_types.h"

namespace kelvane {

using ServiceMainFunction = void (*)(DWORD argc, char** argv);
using ServiceControlHandler = void (*)(DWORD control);
// 0 is no handle.
using SERVICE_STATUS_HANDLE = std::uintptr_t;

// Runs `serviceMain` for the service `name` and answers once it has returned. False, with last error
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, when a dispatcher already runs in this process or the
// signals cannot be taken.
bool StartServiceCtrlDispatcher(const std::string& name, ServiceMainFunction serviceMain);

// Registers the control handler of the running service `name`; 0 when no dispatcher runs it.
// Called by the service's main function.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const std::string& name, ServiceControlHandler handler);

// Sends this process the stop signal, which the dispatcher turns into the stop control like any other
// SIGTERM; returns at once. Meant for a request from inside the service to stop it.
void RaiseStopControl();

// Records the service's status; its state and accepted controls decide which controls are delivered.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

}  // namespace kelvane
