/*
 * Fills a buffer by repeated getrandom calls, since one call may be interrupted or deliver less
 * than asked.
 */
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace kelvane {

bool FillSystemRandom(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::getrandom(bytes + filled, size - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After 100 of 300 bytes, the next call asks for 200 at offset 100.
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace kelvane
