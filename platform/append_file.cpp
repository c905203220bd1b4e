#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelvane {

std::shared_ptr<AppendFile> AppendFile::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<AppendFile>(fd);
}

AppendFile::~AppendFile() {
    ::close(fd_);
}

bool AppendFile::Write(std::string_view bytes) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

}  // namespace kelvane
