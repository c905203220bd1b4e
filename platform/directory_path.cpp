/*
 * Walks an absolute path from the root one part at a time and tests each prefix with lstat, so
 * that a symbolic link is refused at the part where it stands.
 */
#include "platform/directory_path.h"

#include <sys/stat.h>

namespace kelvane {

bool IsPlainDirectoryPath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    std::string walked;
    for (std::size_t begin = 1; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty()) {
            continue;  // "//" and a trailing "/"
        }
        if (part == "." || part == "..") {
            return false;
        }
        // For "/a//b/" the prefixes tested are "/a" and "/a/b"; for "/" there are none and the
        // answer is true.
        walked += "/" + part;
        struct stat status {};
        if (::lstat(walked.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return false;  // missing, a link, or a file
        }
    }
    return true;
}

}  // namespace kelvane
