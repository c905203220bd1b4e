#pragma once
// Whole reads and writes at a position of an open file, going on after short transfers and signals.
// Any thread may call them on a descriptor it owns.

#include <cstdint>
#include <string>

namespace kelvane {

// Writes all `size` bytes of `data` at `offset`; false when a write failed.
bool WriteAt(int fd, std::uint64_t offset, const char* data, std::size_t size);
// Reads `size` bytes at `offset` into `out`; false (with `out` holding what was read) at the end of
// the file or when a read failed.
bool ReadAt(int fd, std::uint64_t offset, std::string& out, std::size_t size);

}  // namespace kelvane
