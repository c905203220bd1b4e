/*
 * Holds an exclusive flock on a file in the program folder from a successful Acquire until the
 * destructor unlocks and closes it; the file itself stays behind.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/program_folder.h"

namespace kelvane {

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& name, DWORD* error) {
    const std::string path = ProgramFolder() + "/" + name + ".lock";
    // Not inherited: a child program must not keep the lock after the engine has ended.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The lock belongs to this opening of the file, so a second Acquire within the same process is
    // refused too.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        *error = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
        close(fd);
        return nullptr;
    }
    *error = ERROR_SUCCESS;
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
    flock(fd_, LOCK_UN);
    close(fd_);
}

}  // namespace kelvane
