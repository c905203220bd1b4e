// The look-up workers: a burst of look-ups runs on a few threads, a full queue refuses, and the
// socket window's reverse look-up goes without its answer then instead of starting a thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "foundation/address_helpers.h"
#include "foundation/lookup_workers.h"
#include "foundation/x1_socket_wnd.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Work that blocks until Open.
class Gate {
  public:
    void Wait() {
        std::unique_lock lock(m_Mutex);
        m_Opened.wait(lock, [this] { return m_Open; });
    }
    void Open() {
        std::lock_guard lock(m_Mutex);
        m_Open = true;
        m_Opened.notify_all();
    }

  private:
    std::mutex m_Mutex;
    std::condition_variable m_Opened;
    bool m_Open = false;
};

TEST(LookupWorkers, BurstRunsOnAFewThreadsAndAFullQueueRefuses) {
    LookupWorkers& workers = LookupWorkers::Instance();
    const std::size_t threadsBefore = ThreadCount();
    Gate gate;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> finished{0};
    auto blocking = [&] {
        ++started;
        gate.Wait();
        ++finished;
    };
    for (std::size_t i = 0; i < LookupWorkers::kWorkers; ++i) {
        ASSERT_TRUE(workers.Submit(blocking));
    }
    for (int i = 0; i < 2000 && started < LookupWorkers::kWorkers; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(started, LookupWorkers::kWorkers);  // every worker busy, none queued
    for (std::size_t i = 0; i < LookupWorkers::kQueueLimit; ++i) {
        ASSERT_TRUE(workers.Submit(blocking)) << i;
    }
    EXPECT_FALSE(workers.Submit(blocking));
    // The socket window's look-up is refused as well, and starts no thread of its own.
    EXPECT_FALSE(CX1SocketWnd::Instance().StartHostLookup(StringToHostAddress("127.0.0.1"), 1));
    // Two to spare for the helper threads that a sanitizer's runtime starts of its own.
    EXPECT_LE(ThreadCount(), threadsBefore + LookupWorkers::kWorkers + 2);

    gate.Open();
    const std::size_t total = LookupWorkers::kWorkers + LookupWorkers::kQueueLimit;
    for (int i = 0; i < 5000 && finished < total; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finished, total);
    // Room again once the queue has drained.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(workers.Submit([&] { ran = true; }));
    for (int i = 0; i < 2000 && !ran; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ran);
}

TEST(LookupWorkers, FailingWorkDoesNotEndTheWorker) {
    LookupWorkers& workers = LookupWorkers::Instance();
    for (std::size_t i = 0; i < 2 * LookupWorkers::kWorkers; ++i) {
        ASSERT_TRUE(workers.Submit([] { throw 1; }));
    }
    std::atomic<bool> ran{false};
    ASSERT_TRUE(workers.Submit([&] { ran = true; }));
    for (int i = 0; i < 2000 && !ran; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kelvane::test
