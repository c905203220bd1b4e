#pragma once
// The calling thread's last error number, as the platform's functions that answer only true or false
// leave it (PostThreadMessage, ...). Each thread has its own; a successful call does not clear it.

#include "platform/win_types.h"

namespace kelvane {

DWORD GetLastError();
void SetLastError(DWORD error);

}  // namespace kelvane
