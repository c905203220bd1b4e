#include "platform/heap_tuning.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace kelvane {

int SharedHeapCount() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, kFewestSharedHeaps, kMostSharedHeaps);
}

bool TuneHeapForThreadPerConnection() {
    const bool heaps = mallopt(M_ARENA_MAX, SharedHeapCount()) == 1;
    // A fixed bound also keeps the trim threshold where it is: freed room above 128 KiB at a heap's
    // end goes back to the system.
    const bool blocks = mallopt(M_MMAP_THRESHOLD, kSeparateBlockBytes) == 1;
    return heaps && blocks;
}

void ReturnFreedHeapToSystem() {
    malloc_trim(0);
}

}  // namespace kelvane
