#pragma once
// Where the dialer reports the states of its dials: the dialer monitor, which broadcasts them to the
// LAN, installs itself here when it joins; until then the reports go nowhere.
//
// Threads: reports come from the dial-up layer's notifier thread. Install before dials run; the
// installed monitor is not owned and must outlive its use.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

// One dial's connection status, as the monitor broadcasts it.
struct DialConnectionStatus {
    DWORD state = 0;
    DWORD error = 0;
    std::string profileName;
};

class DialStatusMonitor {
  public:
    virtual ~DialStatusMonitor() = default;
    virtual void BroadcastDialStatus(const DialConnectionStatus& status) = 0;
};

// Null installs "no monitor" again.
void SetDialStatusMonitor(DialStatusMonitor* monitor);

// Hands the state, the error and the profile's entry name to the installed monitor.
void ReportDialStatusToMonitor(DWORD state, DWORD error, const std::string& profileName);

}  // namespace kelvane
