/*
 * Keeps the pointer to the dial-up manager in use.
 */
#include "engine/dial_up_manager.h"

#include <atomic>

namespace kelvane {

namespace {

DialUpManager noDialer;
std::atomic<DialUpManager*> installedManager{nullptr};

}  // namespace

// One load serves both the test and the dereference, so a change in between cannot yield null.
DialUpManager& TheDialUpManager() {
    DialUpManager* manager = installedManager.load();
    return manager != nullptr ? *manager : noDialer;
}

void SetDialUpManager(DialUpManager* manager) {
    installedManager.store(manager);
}

}  // namespace kelvane
