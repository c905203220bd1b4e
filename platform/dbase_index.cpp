/*
 * Keeps a sorted list of key and record pairs both in memory and in a file, with the same order in
 * each. Open loads a file that passes full validation, Rebuild makes one from entries the caller
 * supplies, and Append extends both copies at the end. A tail left half-written is not repaired
 * here: its size fails the check, Open returns null and the owner calls Rebuild.
 */
#include "platform/dbase_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/positioned_io.h"

namespace kelvane {

namespace {

constexpr char kMagic[] = "KVINDEX1";
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kTagSize = 11;
// 8 + 11 + 1 + 4 = 24 bytes, so entry i, counted from 0, starts at 24 + 8 * i.
constexpr std::size_t kHeaderSize = kMagicSize + kTagSize + 1 + 4;
constexpr std::size_t kEntrySize = 8;
constexpr mode_t kIndexMode = 0640;

// The zero fill supplies the flags and the reserved bytes. A tag is cut at ten characters to leave
// a zero after it; ParseEntries compares against the same bytes, so a long tag still matches its
// own file.
std::string Header(const std::string& tag) {
    std::string out(kHeaderSize, '\0');
    std::memcpy(out.data(), kMagic, kMagicSize);
    std::memcpy(out.data() + kMagicSize, tag.data(), std::min(tag.size(), kTagSize - 1));
    return out;
}

void PutEntry(std::string& out, const DbaseIndex::Entry& entry) {
    for (const std::uint32_t value : {entry.key, entry.record}) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
}

std::uint32_t GetWord(const std::string& in, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
    }
    return value;
}

bool ReadWhole(int fd, std::string& out) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
           ReadAt(fd, 0, out, static_cast<std::size_t>(status.st_size));
}

// The entries of a whole index file when it is `tag`'s and covers records 1 to `count` in key order.
bool ParseEntries(const std::string& bytes, const std::string& tag, std::uint32_t count,
                  std::vector<DbaseIndex::Entry>& entries) {
    if (bytes.size() != kHeaderSize + std::size_t{count} * kEntrySize ||
        bytes.compare(0, kHeaderSize, Header(tag)) != 0) {
        return false;
    }
    // One slot per record number, slot 0 unused. With exactly count entries, all in range and none
    // twice, no record from 1 to count can be absent.
    std::vector<bool> seen(count + std::size_t{1}, false);
    for (std::size_t at = kHeaderSize; at < bytes.size(); at += kEntrySize) {
        const DbaseIndex::Entry entry{GetWord(bytes, at), GetWord(bytes, at + 4)};
        if (entry.record == 0 || entry.record > count || seen[entry.record] ||
            (!entries.empty() && entry.key < entries.back().key)) {
            return false;
        }
        seen[entry.record] = true;
        entries.push_back(entry);
    }
    return true;
}

}  // namespace

std::unique_ptr<DbaseIndex> DbaseIndex::Open(const std::string& path, const std::string& tag,
                                             std::uint32_t recordCount) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    std::string bytes;
    std::vector<Entry> entries;
    if (!ReadWhole(fd, bytes) || !ParseEntries(bytes, tag, recordCount, entries)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DbaseIndex>(new DbaseIndex(fd, std::move(entries)));
}

std::unique_ptr<DbaseIndex> DbaseIndex::Rebuild(const std::string& path, const std::string& tag,
                                                std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.record < b.record);
    });
    std::string bytes = Header(tag);
    for (const Entry& entry : entries) {
        PutEntry(bytes, entry);
    }
    // The process id keeps the names of different processes apart; the unlink clears a leftover,
    // which O_EXCL would refuse.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kIndexMode);
    if (fd < 0) {
        return nullptr;
    }
    ::fchmod(fd, kIndexMode);
    if (!WriteAt(fd, 0, bytes.data(), bytes.size()) || ::fsync(fd) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    // The descriptor refers to the file, not to its name, so it stays valid for appends after the
    // rename.
    return std::unique_ptr<DbaseIndex>(new DbaseIndex(fd, std::move(entries)));
}

DbaseIndex::~DbaseIndex() {
    ::close(m_Fd);
}

bool DbaseIndex::Append(const Entry& entry) {
    if (!m_Entries.empty() && entry.key < m_Entries.back().key) {
        return false;
    }
    std::string bytes;
    PutEntry(bytes, entry);
    // The offset comes from the entries in memory, which grow after a successful write and not
    // before, so the next append overwrites a failed one.
    if (!WriteAt(m_Fd, kHeaderSize + m_Entries.size() * kEntrySize, bytes.data(), bytes.size())) {
        return false;
    }
    m_Entries.push_back(entry);
    return true;
}

bool DbaseIndex::Sync() {
    return ::fdatasync(m_Fd) == 0;
}

}  // namespace kelvane
