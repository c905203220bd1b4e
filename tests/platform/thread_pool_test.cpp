// The pool behind CWinThread::Start: a finished thread serves the next work, and works that run at
// the same time each get a thread of their own.

#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace kelvane::test
