#pragma once
// DbaseIndex: our own production index beside a dBASE data file: one tag on a numeric field, its
// entries (key, record number) in ascending key order, not unique, without filter. The data file's
// header does not flag it, so dBASE III+ readers open the data file alone.
//
// File: "KVINDEX1", the tag's name zero-padded to 11 bytes, 1 byte of flags (0: ascending, not
// unique), 4 zero bytes; then 8 bytes per entry: the key and the record number, 32-bit little-endian.
//
// An index that is missing, damaged or counts other records than its data file is rebuilt from the
// data file by its owner (Rebuild); a rebuild writes a temporary file that is synced and renamed.
// Threads: the owner serialises every call. Failures are return values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

class DbaseIndex {
  public:
    struct Entry {
        std::uint32_t key = 0;
        std::uint32_t record = 0;
        bool operator==(const Entry&) const = default;
    };

    // Opens the index at `path` for `tag`; nothing when it is missing, is not that tag's index or does
    // not hold exactly `recordCount` entries of records 1 to `recordCount`.
    static std::unique_ptr<DbaseIndex> Open(const std::string& path, const std::string& tag,
                                            std::uint32_t recordCount);
    // Writes a new index of `entries` (sorted here by key, then record) in place of any old one.
    static std::unique_ptr<DbaseIndex> Rebuild(const std::string& path, const std::string& tag,
                                               std::vector<Entry> entries);

    ~DbaseIndex();
    DbaseIndex(const DbaseIndex&) = delete;
    DbaseIndex& operator=(const DbaseIndex&) = delete;

    // In key order.
    const std::vector<Entry>& Entries() const { return m_Entries; }
    // Adds an entry whose key is not below the last; false (nothing added) otherwise or when the write
    // failed: the owner then rebuilds.
    bool Append(const Entry& entry);
    // Takes the entries written so far to the disk (fdatasync).
    bool Sync();

  private:
    DbaseIndex(int fd, std::vector<Entry> entries) : m_Fd(fd), m_Entries(std::move(entries)) {}

    int m_Fd;
    std::vector<Entry> m_Entries;
};

}  // namespace kelvane
