#include "engine/web_cache_control.h"

#include <atomic>

namespace kelvane {

namespace {

// Constant-initialised, so that a registrar running before this file's statics finds it ready.
constinit std::atomic<WebCacheControl*> registeredControl{nullptr};

}  // namespace

WebCacheControl* TheWebCacheControl() {
    return registeredControl.load();
}

bool RegisterWebCacheControl(WebCacheControl& control) {
    registeredControl.store(&control);
    return true;
}

}  // namespace kelvane
