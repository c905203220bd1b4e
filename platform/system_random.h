#pragma once
// Bytes from the kernel's random source, which no one can foretell from the bytes it gave before.

#include <cstddef>

namespace kelvane {

// Fills `size` bytes of `buffer`; false when the source fails (the buffer is then not to be used).
// Blocks only until the kernel's source has been seeded at boot. Any thread may call it.
bool FillSystemRandom(void* buffer, std::size_t size);

}  // namespace kelvane
