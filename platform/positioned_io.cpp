/*
 * Both functions loop over a positioned call and work out the next offset themselves, so the
 * descriptor's own file position is neither used nor moved.
 */
#include "platform/positioned_io.h"

#include <unistd.h>

#include <cerrno>

namespace kelvane {

bool WriteAt(int fd, std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too; going on would repeat the same call without
        // progress.
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool ReadAt(int fd, std::uint64_t offset, std::string& out, std::size_t size) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the end of the file: asking for 100 bytes where 60 remain leaves 60 in `out`.
        if (got <= 0) {
            out.resize(done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace kelvane
