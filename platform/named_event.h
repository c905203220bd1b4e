#pragma once
// Named events of this process: every CreateNamedEvent with the same name gives the same event.
//
// The event "KelvaneEngineReady" also carries the ready marker that the service control manager waits
// for when it starts the service (service_control.h): setting it writes one byte to the pipe named by
// the environment variable KELVANE_READY_FD, once per process, and closes the pipe. Without that
// variable (a run in the foreground, under a process supervisor) the marker does nothing.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr const char* kReadyMarkerEvent = "KelvaneEngineReady";

class NamedEvent {
  public:
    NamedEvent(std::string name, bool manualReset, bool signalled);
    // Signals the event: an auto-reset event lets one waiter through, a manual-reset one all of them
    // until Reset.
    void Set();
    void Reset();
    // Waits at most `timeoutMs` (0xFFFFFFFF without limit); true when the event was signalled.
    bool Wait(DWORD timeoutMs);

  private:
    const std::string name_;
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable signalledChanged_;
    bool signalled_;
};

// The event named `name`, made with the given settings when it does not exist yet. Any thread may
// call.
std::shared_ptr<NamedEvent> CreateNamedEvent(const std::string& name, bool manualReset, bool signalled);

// Marks the ready pipe close-on-exec so that no child program inherits it. Called once early by a
// process that may have been started with one.
void ProtectReadyMarker();

}  // namespace kelvane
