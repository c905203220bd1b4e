// The pool behind CWinThread::Start: a finished thread serves the next work, and works that run at
// the same time each get a thread of their own.

#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/heap_tuning.h"

namespace kelvane::test {
namespace {

TEST(ThreadPoolTest, AFinishedThreadServesTheNextWork) {
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> ran;
        auto done = ran.get_future();
        ThreadPool::Instance()->Run([&ran] { ran.set_value(std::this_thread::get_id()); });
        threads.insert(done.get());
        // The worker goes back to waiting once its work has returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(threads.size(), 20u) << "every work made a thread of its own";
}

TEST(ThreadPoolTest, WorksThatOverlapRunAtTheSameTime) {
    constexpr int kWorks = 8;
    std::atomic<int> running{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> finished;
    for (int i = 0; i < kWorks; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        finished.push_back(done->get_future());
        ThreadPool::Instance()->Run([&running, released, done] {
            ++running;
            released.wait();
            done->set_value();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running < kWorks && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(running.load(), kWorks) << "a work waited for another to end";
    release.set_value();
    for (auto& done : finished) {
        EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
std::size_t ResidentBytes() {
    std::size_t pages = 0;
    std::size_t resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Works that each fill 256 KiB of the heap with blocks too large for the per-thread caches, all
// at once, and each leave one small block behind: the blocks left behind keep the freed room
// from being given back at the heaps' ends alone. The heaps are shared as in the engine (a case
// runs in a process of its own).
TEST(ThreadPoolTest, TheEndOfABurstGivesTheFreedHeapBack) {
    ASSERT_TRUE(TuneHeapForThreadPerConnection());
    constexpr std::size_t kWorks = ThreadPool::kMaxIdle + 16;
    constexpr std::size_t kBlocks = 128;
    constexpr std::size_t kBlockBytes = 2048;
    std::mutex keptMutex;
    std::vector<std::unique_ptr<char[]>> kept;
    std::barrier allFilled(static_cast<std::ptrdiff_t>(kWorks + 1));
    std::barrier release(static_cast<std::ptrdiff_t>(kWorks + 1));
    for (std::size_t i = 0; i < kWorks; ++i) {
        ThreadPool::Instance()->Run([&] {
            std::vector<std::unique_ptr<char[]>> blocks;
            for (std::size_t b = 0; b < kBlocks; ++b) {
                blocks.push_back(std::make_unique<char[]>(kBlockBytes));  // zero-filled: touched
                if (b == kBlocks / 2) {
                    std::lock_guard lock(keptMutex);
                    kept.push_back(std::make_unique<char[]>(64));
                }
            }
            allFilled.arrive_and_wait();
            release.arrive_and_wait();
        });
    }
    allFilled.arrive_and_wait();
    const std::size_t peak = ResidentBytes();
    release.arrive_and_wait();
    const std::size_t burstBytes = kWorks * kBlocks * kBlockBytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ResidentBytes() + burstBytes / 2 > peak && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(ResidentBytes() + burstBytes / 2, peak)
        << "of the " << burstBytes << " bytes the burst freed, less than half went back";
}
#endif

}  // namespace
}  // namespace kelvane::test
