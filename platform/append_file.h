#pragma once
// A file opened for appending, shared by reference count between the threads that queue lines for it
// and the writer that writes them. Reopening a log makes a new object; lines still queued for the old
// one hold it open and land in the old file, never in whatever file gets the old descriptor number.

#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

class AppendFile {
  public:
    // Opens `path` for appending, creating it with mode 0640 (whatever the umask) when missing. Null
    // when it cannot be opened, when its last part is a symbolic link, and when it is no regular file.
    static std::shared_ptr<AppendFile> Open(const std::string& path);

    explicit AppendFile(int fd) : fd_(fd) {}
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes all of `bytes` with one write at the end of the file; false when the write failed or
    // was short. Any thread may call it.
    bool Write(std::string_view bytes);

  private:
    int fd_;
};

// Creates the missing folders of `path`, each with mode 0750 whatever the umask; folders already
// there keep theirs. True when `path` is a folder afterwards.
bool CreateLogFolder(const std::string& path);

}  // namespace kelvane
