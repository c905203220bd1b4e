/*
 * Keeps one number per thread, zero until set, so no lock is needed.
 */
#include "platform/last_error.h"

namespace kelvane {

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

}  // namespace kelvane
