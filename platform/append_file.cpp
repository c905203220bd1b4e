#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {

constexpr mode_t kLogFileMode = 0640;
constexpr mode_t kLogFolderMode = 0750;

// Never through a link, and never blocking on a pipe that someone has put at the name: the engine
// writes as root at names anyone can foretell.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int OpenOrCreate(const char* path) {
    int fd = ::open(path, kOpenFlags | O_CREAT | O_EXCL, kLogFileMode);
    if (fd >= 0) {
        // The mode holds whatever the umask is.
        ::fchmod(fd, kLogFileMode);
        return fd;
    }
    return errno == EEXIST ? ::open(path, kOpenFlags) : -1;
}

}  // namespace

std::shared_ptr<AppendFile> AppendFile::Open(const std::string& path) {
    const int fd = OpenOrCreate(path.c_str());
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    return std::make_shared<AppendFile>(fd);
}

bool CreateLogFolder(const std::string& path) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), kLogFolderMode) == 0) {
            ::chmod(part.c_str(), kLogFolderMode);
        }
        if (end == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

AppendFile::~AppendFile() {
    ::close(fd_);
}

bool AppendFile::Write(std::string_view bytes) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

}  // namespace kelvane
