#pragma once
// The service's event-log messages; the free-text lines it writes with kMessageText and the console
// texts of its command line are in engine_texts.h.

#include "platform/win_types.h"

namespace kelvane {

// Event-log message ids; "%1" in a text is the first insertion string.
enum ServiceMessageId : DWORD {
    kMessageInstalled = 0,
    kMessageRemoved = 1,
    kMessageNotRemoved = 2,
    kMessageNoControlHandler = 3,
    kMessageInitFailed = 4,
    kMessageStarted = 5,
    kMessageStopped = 6,
    kMessageBadRequest = 7,
    kMessageText = 8,
};

// The text of message `id`; null for an unknown id.
const char* ServiceMessageFormat(DWORD id);

}  // namespace kelvane
