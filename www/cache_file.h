#pragma once
// CCacheFile: the writer of one body file of the web cache. The path is fixed at construction;
// Create makes a new empty file there (an old one is replaced); Write writes all bytes or fails.
//
// Threads: one session's alone.

#include <cstdint>
#include <fstream>
#include <string>

namespace kelvane {

class CCacheFile {
  public:
    explicit CCacheFile(std::string path) : m_Path(std::move(path)) {}
    CCacheFile(const CCacheFile&) = delete;
    CCacheFile& operator=(const CCacheFile&) = delete;

    const std::string& Path() const { return m_Path; }
    bool Create();
    bool Write(const char* data, std::size_t count);
    void Close();
    // Closes the file and removes it.
    void Delete();
    // The size of the file on disk; 0 when it cannot be read.
    std::uint64_t GetSize() const;

  private:
    std::string m_Path;
    std::ofstream m_File;
};

}  // namespace kelvane
