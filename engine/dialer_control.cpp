#include "engine/dialer_control.h"

#include <atomic>

namespace kelvane {

namespace {

// Constant-initialised, so that a registrar running before this file's statics finds it ready.
constinit std::atomic<DialerControl*> registeredControl{nullptr};

}  // namespace

DialerControl* TheDialerControl() {
    return registeredControl.load();
}

bool RegisterDialerControl(DialerControl& control) {
    registeredControl.store(&control);
    return true;
}

}  // namespace kelvane
