/*
 * Asks the system for the host name and the effective user's passwd entry; a failed look-up
 * becomes an empty string.
 */
#include "platform/system_names.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kelvane {

std::string ComputerName() {
    char name[256] = {};
    // One byte short of the zeroed array, so even a cut-off name stays terminated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

std::string OperatingSystemUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return "";
    }
    return found->pw_name;
}

}  // namespace kelvane
