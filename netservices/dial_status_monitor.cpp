/*
 * Keeps one process-wide monitor pointer in an atomic: a report loads it once, tests that copy for
 * null and calls through it, or does nothing.
 */
#include "netservices/dial_status_monitor.h"

#include <atomic>

namespace kelvane {

namespace {

std::atomic<DialStatusMonitor*> installedMonitor{nullptr};

}  // namespace

void SetDialStatusMonitor(DialStatusMonitor* monitor) {
    installedMonitor.store(monitor);
}

void ReportDialStatusToMonitor(DWORD state, DWORD error, const std::string& profileName) {
    if (DialStatusMonitor* monitor = installedMonitor.load()) {
        monitor->BroadcastDialStatus(DialConnectionStatus{state, error, profileName});
    }
}

}  // namespace kelvane
