/*
 * Maps an event-log message id to its format text through a fixed table indexed by the id, with
 * null for an id past its end.
 */
#include "engine/nt_service_messages.h"

#include <iterator>

namespace kelvane {

const char* ServiceMessageFormat(DWORD id) {
    // The order must match ServiceMessageId: id 7 picks the eighth entry, the bad-request text.
    static constexpr const char* kFormats[] = {
        "The %1 service was installed successfully.\r\n",
        "The %1 service was removed successfully.\r\n",
        "The %1 service was not removed successfully.\r\n",
        "The control handler was not installed.  The service will terminate.\r\n",
        "The service could not initialise.  The service will terminate.\r\n",
        "The service has been started.\r\n",
        "The service has been stopped.\r\n",
        "Bad request sent to service.\r\n",
        "%1.\r\n",
    };
    return id < std::size(kFormats) ? kFormats[id] : nullptr;
}

}  // namespace kelvane
