#pragma once
// DbaseTable: one dBASE III+ data file on disk (layout in dbase_format.h), written by appending.
//
// 1. Append writes the record and the end mark 0x1A after it; the header's record count and date are
//    written by WriteHeader (or Flush). A crash between the two leaves a file whose header counts only
//    whole records: Open trusts the header and cuts whatever lies beyond its records (then writes the
//    end mark). Sync (or Flush) takes what was written to the disk; the owner decides how often.
// 2. KeepFrom rewrites the file with the records from a given number on: the kept records go to a
//    temporary file in the same folder, which is synced and renamed over the table, so that a crash
//    leaves either the old table or the new one, never half of one.
// 3. Files are made with mode 0640 whatever the umask; a symbolic link at the table's name is never
//    followed.
// 4. Sizes are computed in 64 bits (a count of records times their length passes 4 GiB).
//
// Threads: none of its own; the owner serialises every call. Failures are return values; nothing
// throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbase_format.h"

namespace kelvane {

class DbaseTable {
  public:
    // Opens the data file at `path`. Nothing when it is missing (`missing` set) or is no table
    // (`problem` says why: bad header, or fewer bytes than the header's records need); such a file is
    // left untouched.
    static std::unique_ptr<DbaseTable> Open(const std::string& path, bool& missing, std::string& problem);
    // Creates an empty table of `fields` at `path`; nothing when the file exists or cannot be made.
    static std::unique_ptr<DbaseTable> Create(const std::string& path, const std::vector<DbaseField>& fields,
                                              const DbaseDate& today);

    ~DbaseTable();
    DbaseTable(const DbaseTable&) = delete;
    DbaseTable& operator=(const DbaseTable&) = delete;

    const std::vector<DbaseField>& Fields() const { return m_Header.fields; }
    // The index of the field `name` (exact), or -1.
    int FieldIndex(const std::string& name) const;
    std::uint32_t RecordCount() const { return m_Header.recordCount; }
    std::uint16_t RecordLength() const { return m_Header.recordLength; }
    // The bytes that the records take: count x length, in 64 bits.
    std::uint64_t RecordBytes() const;

    // Appends one kept record of `values` (one text per field); false when the write failed, and then
    // the table is as before.
    bool Append(const std::vector<std::string>& values);
    // Writes the record count and `today` into the header; readers then see every appended record.
    bool WriteHeader(const DbaseDate& today);
    // Takes the records and the header written so far to the disk (fdatasync).
    bool Sync();
    // WriteHeader, then Sync.
    bool Flush(const DbaseDate& today);
    // The field texts of record `number` (from 1); nothing when out of range or unreadable.
    std::optional<std::vector<std::string>> Read(std::uint32_t number) const;
    // Keeps only the records from `first` on (from 1), through a synced temporary file renamed over
    // the table. False when that failed; the table is then as before.
    bool KeepFrom(std::uint32_t first, const DbaseDate& today);

  private:
    DbaseTable(std::string path, int fd, DbaseHeader header);
    std::uint64_t RecordOffset(std::uint32_t number) const;
    bool WriteAll(std::uint64_t offset, const std::string& bytes);

    std::string m_Path;
    int m_Fd;
    DbaseHeader m_Header;
};

}  // namespace kelvane
