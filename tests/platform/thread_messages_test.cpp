/*
 * Drives the per-thread message queue through its free functions: posting, peeking, blocking
 * reads, timers, timed waits and callbacks tied to a file descriptor. Most tests post to their own
 * thread's id and read the queue back on that thread; helper threads appear where an ended thread,
 * sender order or a wake-up from outside is the point. The queue belongs to the thread and not to
 * a test, so each test takes out what it posted, kills its timers and removes its sources before
 * it ends.
 */
#include "platform/thread_messages.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/last_error.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Counts only time spent executing, not sleeping, so the difference across a wait tells blocking
// from polling. A 150 ms wait that sleeps costs almost nothing here, while a busy loop would use
// up to 150 ms and break the 30 ms limit.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Empties the calling thread's queue without blocking: PeekMessage returns false once nothing is
// left, where GetMessage would wait. Only the message numbers are kept, in delivery order.
std::vector<UINT> DrainMessages() {
    std::vector<UINT> seen;
    MSG msg;
    while (PeekMessage(&msg, PM_REMOVE)) {
        seen.push_back(msg.message);
    }
    return seen;
}

TEST(ThreadMessagesTest, PostedMessagesComeInOrderThenQuitWithItsCode) {
    DWORD self = GetCurrentThreadId();
    for (UINT i = 0; i < 5; ++i) {
        // The cast comes before the minus because negating the unsigned i would wrap to a huge
        // positive value. For i = 4 the message carries wParam 4 and lParam -4.
        ASSERT_TRUE(PostThreadMessage(self, WM_USER + i, i, -static_cast<LPARAM>(i)));
    }
    PostQuitMessage(7);
    for (UINT i = 0; i < 5; ++i) {
        MSG msg;
        ASSERT_TRUE(GetMessage(&msg));
        EXPECT_EQ(msg.message, WM_USER + i);
        EXPECT_EQ(msg.wParam, i);
        EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(i));
    }
    MSG quit;
    // GetMessage returns false for WM_QUIT but still fills in the message, so the code 7 can be
    // read from wParam. The quit is delivered once, and the peek below finds nothing.
    EXPECT_FALSE(GetMessage(&quit));
    EXPECT_EQ(quit.message, WM_QUIT);
    EXPECT_EQ(quit.wParam, 7u);
    EXPECT_FALSE(PeekMessage(&quit, PM_REMOVE));
}

TEST(ThreadMessagesTest, PeekWithoutRemoveLeavesTheMessage) {
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 1, 2));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
}

TEST(ThreadMessagesTest, PostToAnEndedOrUnknownThreadFailsWith1444AndIdsAreNotReused) {
    std::vector<DWORD> ids;
    for (int i = 0; i < 3; ++i) {
        // Joining at once means no two threads touch ids together, and each thread has ended
        // before the next takes its id, which is when a reused id would show. Entries 0 to 2 are
        // then ended threads and entry 3 is this live one.
        std::thread([&ids] { ids.push_back(GetCurrentThreadId()); }).join();
    }
    ids.push_back(GetCurrentThreadId());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            EXPECT_NE(ids[i], ids[j]);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // Cleared first so that the code read below can only come from this post.
        SetLastError(0);
        EXPECT_FALSE(PostThreadMessage(ids[i], WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    }
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(ThreadMessagesTest, MessagesFromManyThreadsKeepEachSendersOrder) {
    DWORD self = GetCurrentThreadId();
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([self, s] {
            for (int i = 0; i < kEach; ++i) {
                // The message number names the sender and wParam its position: the tenth post of
                // sender 2 is WM_USER + 2 with wParam 9.
                PostThreadMessage(self, WM_USER + s, static_cast<WPARAM>(i), 0);
            }
        });
    }
    // Holds the wParam expected next from each sender. Senders may interleave freely, but a lost,
    // doubled or swapped message within one sender breaks the match.
    std::vector<WPARAM> next(kSenders, 0);
    for (int received = 0; received < kSenders * kEach; ++received) {
        MSG msg;
        ASSERT_TRUE(GetMessage(&msg));
        int sender = static_cast<int>(msg.message - WM_USER);
        ASSERT_EQ(msg.wParam, next[sender]);
        ++next[sender];
    }
    for (auto& t : senders) {
        t.join();
    }
}

TEST(ThreadMessagesTest, TimerComesAfterPostedMessagesAndNeverPilesUpWhileBusy) {
    ASSERT_EQ(SetTimer(42, 40), 42u);
    std::this_thread::sleep_for(250ms);  // busy for several periods
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    MSG msg;
    // The timer fell due before either post, yet both posted messages must come out ahead of it.
    ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2);
    ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 42u);
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE)) << "the missed ticks must not pile up";

    // The next tick arrives by waiting, one period later.
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(GetMessage(&msg));
    EXPECT_EQ(msg.message, WM_TIMER);
    // The bound is below the 40 ms period because the clock is read only after the previous tick
    // was taken, when part of the period may have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_TRUE(KillTimer(42));
    EXPECT_FALSE(KillTimer(42));
    EXPECT_FALSE(WaitMessage(100));
}

TEST(ThreadMessagesTest, TwoTimersEachDeliverOncePerPeriod) {
    SetTimer(1, 30);
    SetTimer(2, 30);
    std::this_thread::sleep_for(100ms);
    std::vector<UINT> seen = DrainMessages();
    // Three 30 ms periods fit into the 100 ms sleep, yet each timer yields one message. Comparing
    // numbers alone leaves the order of the two timers open.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_TIMER, WM_TIMER}));
    EXPECT_TRUE(KillTimer(1));
    EXPECT_TRUE(KillTimer(2));
    EXPECT_EQ(SetTimer(0, 10), 0u);
}

TEST(ThreadMessagesTest, WaitMessageSleepsWithoutSpinningAndWakesOnPost) {
    auto cpuBefore = ThreadCpuTime();
    EXPECT_FALSE(WaitMessage(150));
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 30ms);

    DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
        std::this_thread::sleep_for(20ms);
        PostThreadMessage(self, WM_USER + 5, 0, 0);
    });
    // The timeout is far beyond the 20 ms delay, so true means the post ended the wait. The
    // message stays queued for GetMessage.
    EXPECT_TRUE(WaitMessage(10000));
    poster.join();
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg));
    EXPECT_EQ(msg.message, WM_USER + 5);
}

TEST(ThreadMessagesTest, WaitSourceRunsItsCallbackOnTheWaitingThread) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    DWORD self = GetCurrentThreadId();
    std::atomic<int> calls{0};
    std::thread::id callbackThread;
    WaitSourceId source = AddWaitSource(fd, [&] {
        std::uint64_t count;
        // Reading an eventfd returns its whole count and resets it to zero; until then the
        // descriptor stays readable.
        ASSERT_EQ(read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
        callbackThread = std::this_thread::get_id();
        ++calls;
        PostThreadMessage(self, WM_USER + 9, static_cast<WPARAM>(count), 0);
    });
    ASSERT_NE(source, 0u);

    // While idle with a source, the wait still does not spin.
    auto cpuBefore = ThreadCpuTime();
    EXPECT_FALSE(WaitMessage(150));
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 30ms);
    EXPECT_EQ(calls, 0);

    std::thread writer([fd] {
        std::uint64_t three = 3;
        ASSERT_EQ(write(fd, &three, sizeof three), static_cast<ssize_t>(sizeof three));
    });
    MSG msg;
    // Nothing is queued at first: the written 3 makes the descriptor readable, the callback runs
    // inside this call and posts the count, and that post is what GetMessage returns.
    ASSERT_TRUE(GetMessage(&msg));
    writer.join();
    EXPECT_EQ(msg.message, WM_USER + 9);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());

    // A post still wakes a thread that waits on a source.
    std::thread poster([self] { PostThreadMessage(self, WM_USER + 10, 0, 0); });
    ASSERT_TRUE(GetMessage(&msg));
    poster.join();
    EXPECT_EQ(msg.message, WM_USER + 10);

    RemoveWaitSource(source);
    std::uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // The descriptor is readable again, but with its source removed it neither ends the wait nor
    // runs the callback.
    EXPECT_FALSE(WaitMessage(50));
    EXPECT_EQ(calls, 1);
    close(fd);
    EXPECT_EQ(AddWaitSource(-1, [] {}), 0u);
}

TEST(ThreadMessagesTest, ReadySourceIsServedEvenWhileMessagesKeepComing) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    int calls = 0;
    WaitSourceId source = AddWaitSource(fd, [&] {
        std::uint64_t count;
        [[maybe_unused]] auto got = read(fd, &count, sizeof count);
        ++calls;
    });
    std::uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    MSG msg;
    // Source and message are both ready beforehand, so GetMessage must serve the source even
    // though it could return the message straight away.
    ASSERT_TRUE(GetMessage(&msg));
    EXPECT_EQ(calls, 1);
    RemoveWaitSource(source);
    close(fd);
}

}  // namespace
}  // namespace kelvane
