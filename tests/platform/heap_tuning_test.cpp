// The heap set-up of a process with a thread for every connection: the threads share a few heaps,
// and a long-body buffer goes back to the system when it is freed, however often one was freed
// before. A program of its own: the settings hold for the whole process.

#include "platform/heap_tuning.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// The heaps the C library has made so far, from its own report.
int HeapCount() {
    char* report = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&report, &size);
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string text(report, size);
    std::free(report);
    int count = 0;
    for (auto at = text.find("<heap nr="); at != std::string::npos; at = text.find("<heap nr=", at + 1)) {
        ++count;
    }
    return count;
}

class HeapTuningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kOwnAllocator) {
            GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
        }
        ASSERT_TRUE(TuneHeapForThreadPerConnection());
    }
};

TEST_F(HeapTuningTest, ThreadsThatAllocateTogetherShareTheFewHeaps) {
    constexpr int kThreads = kMostSharedHeaps + 8;  // more threads than heaps on any machine
    std::barrier allHolding(kThreads + 1);
    // Kept where the compiler sees them escape, so that no allocation is left out.
    std::vector<std::unique_ptr<char[]>> held(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&allHolding, &block = held[static_cast<std::size_t>(i)]] {
            block = std::make_unique<char[]>(512);
            allHolding.arrive_and_wait();  // every thread holds its block while the heaps are counted
            allHolding.arrive_and_wait();
        });
    }
    allHolding.arrive_and_wait();
    const int heaps = HeapCount();
    allHolding.arrive_and_wait();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(heaps, SharedHeapCount());
}

TEST_F(HeapTuningTest, ALongBodyBufferIsMappedOnItsOwnEvenAfterOneWasFreed) {
    constexpr std::size_t kBodyBuffer = 256 * 1024;
    for (int round = 0; round < 3; ++round) {
        auto buffer = std::make_unique<char[]>(kBodyBuffer);
        std::memset(buffer.get(), round, kBodyBuffer);
        // Read back, so that the buffer is not optimised away.
        EXPECT_EQ(buffer[kBodyBuffer - 1], static_cast<char>(round));
        EXPECT_GE(mallinfo2().hblks, 1u) << "round " << round << " took the buffer from a shared heap";
    }
}

}  // namespace
}  // namespace kelvane::test
