/*
 * Wraps an output stream and its path for one cache body: Create opens it, Write needs it open,
 * and Delete closes it before removing the file.
 */
#include "www/cache_file.h"

#include <filesystem>
#include <system_error>

namespace kelvane {

bool CCacheFile::Create() {
    m_File.open(m_Path, std::ios::binary | std::ios::out | std::ios::trunc);
    return m_File.is_open();
}

bool CCacheFile::Write(const char* data, std::size_t count) {
    if (!m_File.is_open()) {
        return false;
    }
    m_File.write(data, static_cast<std::streamsize>(count));
    // Flushed so that GetSize sees what was written.
    m_File.flush();
    return m_File.good();
}

void CCacheFile::Close() {
    if (m_File.is_open()) {
        m_File.close();
    }
}

void CCacheFile::Delete() {
    Close();
    std::error_code ignored;
    std::filesystem::remove(m_Path, ignored);
}

std::uint64_t CCacheFile::GetSize() const {
    // With an error code, file_size reports a missing file here instead of throwing.
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(m_Path, failure);
    return failure ? 0 : size;
}

}  // namespace kelvane
