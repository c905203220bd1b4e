#pragma once
// PrivateFile: a file that holds personal data (the accounts export: names and balances), created
// readable by its owner only (mode 0600 whatever the umask); a file already there keeps its mode.
//
// Threads: one thread uses an open file; it is closed when the object goes.

#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

class PrivateFile {
  public:
    // Opens `path` for writing, creating it when missing; with `append` the old content stays and
    // writes go to its end, otherwise the file is emptied. Null when it cannot be opened.
    static std::unique_ptr<PrivateFile> Open(const std::string& path, bool append);

    explicit PrivateFile(int fd) : m_Fd(fd) {}
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // True when the file holds no byte.
    bool IsEmpty() const;
    // Writes all of `bytes`; false when the write failed.
    bool Write(std::string_view bytes);

  private:
    int m_Fd;
};

}  // namespace kelvane
