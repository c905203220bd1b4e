/*
 * Stores records in a dBASE data file through one open descriptor and a header held in memory.
 * Create and KeepFrom prepare a complete file under a temporary name before it takes the table's
 * path; Open validates an existing file and brings its end into line with the header. Append
 * raises the count in memory, but the header on disk keeps the old count until WriteHeader or
 * Flush, so after a crash Open cuts off records appended since then.
 */
#include "platform/dbase_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/positioned_io.h"

namespace kelvane {

namespace {

constexpr mode_t kTableMode = 0640;
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
// The largest header that descriptors of 255 fields make.
constexpr std::size_t kMaxHeaderBytes = kDbaseHeaderSize + kDbaseDescriptorSize * 255 + 1;

int CreateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kTableMode);
    if (fd >= 0) {
        ::fchmod(fd, kTableMode);
    }
    return fd;
}

std::string TemporaryPath(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid());
}

// Gives "." for t.dbf, "/" for /t.dbf and "/a" for /a/t.dbf.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Syncing a file does not by itself secure its directory entry, so a link or rename needs this as
// well. It is best effort: a failure is not reported.
void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

DbaseTable::DbaseTable(std::string path, int fd, DbaseHeader header)
    : m_Path(std::move(path)), m_Fd(fd), m_Header(std::move(header)) {}

DbaseTable::~DbaseTable() {
    ::close(m_Fd);
}

std::unique_ptr<DbaseTable> DbaseTable::Open(const std::string& path, bool& missing, std::string& problem) {
    missing = false;
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) {
        missing = errno == ENOENT;
        problem = missing ? "missing" : "cannot be opened";
        return nullptr;
    }
    struct stat status {};
    std::string bytes;
    ReadAt(fd, 0, bytes, kMaxHeaderBytes);
    std::optional<DbaseHeader> header;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "not a regular file";
    } else {
        header = ParseDbaseHeader(bytes, problem);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    // Computed in 64 bits, as count times record length can pass 32. A shorter file lacks counted
    // records and is refused, whereas a longer one is trimmed below.
    if (header && size < header->headerLength + std::uint64_t{header->recordCount} * header->recordLength) {
        problem = "the file is shorter than its header's records";
        header.reset();
    }
    if (!header) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<DbaseTable> table(new DbaseTable(path, fd, std::move(*header)));
    // Whatever lies beyond the counted records is a write that a crash interrupted.
    const std::uint64_t end = table->RecordOffset(table->RecordCount() + 1);
    // A header of 97 bytes and 3 records of 20 give end = 157 and an expected size of 158. A
    // larger file, or one of 157 without its end mark, is cut to 157 and the mark written again.
    // On failure the table's destructor closes fd.
    if (size != end + 1 &&
        (::ftruncate(fd, static_cast<off_t>(end)) != 0 || !table->WriteAll(end, {kDbaseFileEnd}))) {
        problem = "the file's end cannot be repaired";
        return nullptr;
    }
    return table;
}

std::unique_ptr<DbaseTable> DbaseTable::Create(const std::string& path, const std::vector<DbaseField>& fields,
                                               const DbaseDate& today) {
    DbaseHeader header{today, 0, DbaseHeaderLength(fields), DbaseRecordLength(fields), fields};
    // Written whole under a temporary name and only then linked at the table's, so that a crash while
    // it is made never leaves an empty or half header there (which no later start could open).
    const std::string temporary = TemporaryPath(path);
    ::unlink(temporary.c_str());
    const int fd = CreateFile(temporary);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<DbaseTable> table(new DbaseTable(path, fd, std::move(header)));
    // link fails when the path already exists, so an existing table is not replaced. The
    // descriptor stays on the same file when the temporary name is removed.
    const bool made = table->WriteAll(0, BuildDbaseHeader(table->m_Header) + kDbaseFileEnd) &&
                      ::fsync(fd) == 0 && ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (!made) {
        return nullptr;
    }
    SyncFolder(path);
    return table;
}

int DbaseTable::FieldIndex(const std::string& name) const {
    for (std::size_t i = 0; i < m_Header.fields.size(); ++i) {
        if (m_Header.fields[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::uint64_t DbaseTable::RecordBytes() const {
    return std::uint64_t{m_Header.recordCount} * m_Header.recordLength;
}

std::uint64_t DbaseTable::RecordOffset(std::uint32_t number) const {
    // Records count from 1; the number after the last gives the offset of the end mark, which Open
    // and Append rely on.
    return m_Header.headerLength + std::uint64_t{number - 1} * m_Header.recordLength;
}

bool DbaseTable::WriteAll(std::uint64_t offset, const std::string& bytes) {
    return WriteAt(m_Fd, offset, bytes.data(), bytes.size());
}

bool DbaseTable::Append(const std::vector<std::string>& values) {
    if (m_Header.recordCount == UINT32_MAX) {
        return false;
    }
    const std::uint64_t at = RecordOffset(m_Header.recordCount + 1);
    // The record overwrites the old end mark and brings a new one behind it; the count rises once
    // the write has succeeded.
    if (!WriteAll(at, BuildDbaseRecord(m_Header.fields, values) + kDbaseFileEnd)) {
        // Nothing counts the partial record, and the end mark goes back where it was.
        WriteAll(at, {kDbaseFileEnd});
        ::ftruncate(m_Fd, static_cast<off_t>(at + 1));
        return false;
    }
    ++m_Header.recordCount;
    return true;
}

bool DbaseTable::WriteHeader(const DbaseDate& today) {
    m_Header.updated = today;
    return WriteAll(0, BuildDbaseHeaderBlock(m_Header));
}

bool DbaseTable::Sync() {
    return ::fdatasync(m_Fd) == 0;
}

bool DbaseTable::Flush(const DbaseDate& today) {
    // The one sync covers the new header and the records appended before it.
    return WriteHeader(today) && Sync();
}

std::optional<std::vector<std::string>> DbaseTable::Read(std::uint32_t number) const {
    if (number == 0 || number > m_Header.recordCount) {
        return std::nullopt;
    }
    std::string bytes;
    if (!ReadAt(m_Fd, RecordOffset(number), bytes, m_Header.recordLength)) {
        return std::nullopt;
    }
    return ParseDbaseRecord(m_Header.fields, bytes);
}

bool DbaseTable::KeepFrom(std::uint32_t first, const DbaseDate& today) {
    first = std::max<std::uint32_t>(first, 1);
    // With 10 records and first = 4, 7 are kept, and old record 4 becomes number 1, so an index of
    // record numbers must be rebuilt afterwards. A first past the end leaves an empty table.
    const std::uint32_t kept = first > m_Header.recordCount ? 0 : m_Header.recordCount - first + 1;
    const std::string temporary = TemporaryPath(m_Path);
    ::unlink(temporary.c_str());
    const int fd = CreateFile(temporary);
    if (fd < 0) {
        return false;
    }
    // Changes go to a copy, so that after a failure m_Header and m_Fd still describe the old file,
    // which remains in place.
    DbaseHeader header = m_Header;
    header.recordCount = kept;
    header.updated = today;
    bool ok = WriteAt(fd, 0, BuildDbaseHeader(header).data(), header.headerLength);
    // Copied in blocks of whole records, so that a large table never sits in memory.
    constexpr std::uint32_t kBlockRecords = 4096;
    std::string block;
    for (std::uint32_t done = 0; ok && done < kept;) {
        const std::uint32_t count = std::min(kBlockRecords, kept - done);
        const std::size_t size = std::size_t{count} * m_Header.recordLength;
        // Old record first + done lands at zero-based position done in the new file; bytes are
        // copied as they are, deletion bytes included.
        ok = ReadAt(m_Fd, RecordOffset(first + done), block, size) &&
             WriteAt(fd, header.headerLength + std::uint64_t{done} * m_Header.recordLength, block.data(),
                     size);
        done += count;
    }
    const std::uint64_t end = header.headerLength + std::uint64_t{kept} * m_Header.recordLength;
    ok = ok && WriteAt(fd, end, &kDbaseFileEnd, 1) && ::fsync(fd) == 0 &&
         ::rename(temporary.c_str(), m_Path.c_str()) == 0;
    if (!ok) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(m_Path);
    ::close(m_Fd);
    // The path now names the new file, so descriptor and header change together; the old
    // descriptor would send later appends to the replaced file.
    m_Fd = fd;
    m_Header = std::move(header);
    return true;
}

}  // namespace kelvane
