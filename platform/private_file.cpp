/*
 * Opens a file in up to two attempts, so that only a file created here is given the private mode,
 * and writes with a loop that goes on after signals and short writes.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {
constexpr mode_t kPrivateMode = 0600;
}  // namespace

std::unique_ptr<PrivateFile> PrivateFile::Open(const std::string& path, bool append) {
    const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // O_EXCL makes this attempt fail with EEXIST on a file already there, which is how a new file
    // is told from an old one.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kPrivateMode);
    if (fd >= 0) {
        // The mode holds whatever the umask is.
        ::fchmod(fd, kPrivateMode);
    } else if (errno == EEXIST) {
        // Without O_CREAT, a file removed since the first attempt gives null.
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<PrivateFile>(fd);
}

PrivateFile::~PrivateFile() {
    ::close(m_Fd);
}

bool PrivateFile::IsEmpty() const {
    struct stat status {};
    // A failed fstat reads as not empty.
    return ::fstat(m_Fd, &status) == 0 && status.st_size == 0;
}

bool PrivateFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_Fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace kelvane
