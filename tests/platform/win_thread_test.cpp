/*
 * Checks the thread object that joins a message queue to a map of handlers. Its id and queue exist
 * from construction, CreateThread starts the handling of messages, and WM_QUIT ends it with wParam
 * as the exit code. The tests read that code after WaitForExit. An object is either held by the
 * test or handed to Start, which destroys it when the thread ends.
 */
#include "platform/win_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/last_error.h"

namespace kelvane {
namespace {

// Records the wParam of every WM_USER+1 it gets; WM_USER+2 throws.
class RecordingThread : public CWinThread {
  public:
    // Handlers are registered before the thread can start, so messages posted ahead of
    // CreateThread already find them.
    RecordingThread() {
        OnThreadMessage(WM_USER + 1, [this](WPARAM w, LPARAM) {
            std::lock_guard lock(mutex);
            seen.push_back(w);
        });
        OnThreadMessage(WM_USER + 2, [](WPARAM, LPARAM) { throw std::runtime_error("handler failed"); });
    }
    // Returns a copy made under the lock, since the handler appends on the other thread.
    std::vector<WPARAM> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }

  private:
    std::mutex mutex;
    std::vector<WPARAM> seen;
};

TEST(WinThreadTest, MessagesPostedBeforeTheThreadRunsAreKeptInOrder) {
    RecordingThread thread;
    ASSERT_NE(thread.ThreadId(), 0u);
    for (WPARAM i = 0; i < 10; ++i) {
        ASSERT_TRUE(thread.PostThreadMessage(WM_USER + 1, i, 0));
    }
    ASSERT_TRUE(thread.PostThreadMessage(WM_USER + 77, 0, 0));  // not in the map: ignored
    ASSERT_TRUE(thread.PostThreadMessage(WM_QUIT, 3, 0));
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_FALSE(thread.CreateThread());
    ASSERT_TRUE(thread.WaitForExit(10000));
    EXPECT_EQ(thread.ExitCode(), 3);
    EXPECT_EQ(thread.Seen(), (std::vector<WPARAM>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    SetLastError(0);
    // The ended thread no longer has a queue, so its id is refused like an unknown one.
    EXPECT_FALSE(thread.PostThreadMessage(WM_USER + 1, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(WinThreadTest, EachThreadObjectGetsAFreshId) {
    DWORD previous = 0;
    for (int i = 0; i < 3; ++i) {
        RecordingThread thread;
        EXPECT_NE(thread.ThreadId(), previous);
        EXPECT_NE(thread.ThreadId(), GetCurrentThreadId());
        previous = thread.ThreadId();
    }
    RecordingThread later;
    // Ids keep growing even though the earlier objects were destroyed without ever being started.
    EXPECT_GT(later.ThreadId(), previous);
}

TEST(WinThreadTest, AnExceptionInAHandlerEndsTheThreadWithMinusOneNotTheProcess) {
    RecordingThread thread;
    thread.PostThreadMessage(WM_USER + 2, 0, 0);
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(thread.WaitForExit(10000));
    EXPECT_EQ(thread.ExitCode(), -1);
}

// No WM_QUIT is posted to it, so the thread can end only because the false from InitInstance skips
// the message loop; ExitInstance then supplies the code 12.
class RefusingThread : public CWinThread {
  public:
    bool InitInstance() override { return false; }
    int ExitInstance() override { return 12; }
};

TEST(WinThreadTest, ARefusedInitInstanceGoesStraightToExitInstance) {
    RefusingThread thread;
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(thread.WaitForExit(10000));
    EXPECT_EQ(thread.ExitCode(), 12);
}

class SelfOwnedThread : public CWinThread {
  public:
    // The flag is held by reference and set in the destructor, so it must outlive the object; the
    // test waits on it before returning.
    explicit SelfOwnedThread(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
    ~SelfOwnedThread() override { destroyed_ = true; }

  private:
    std::atomic<bool>& destroyed_;
};

TEST(WinThreadTest, AStartedThreadOwnsItsObjectAndDestroysItAtTheEnd) {
    std::atomic<bool> destroyed{false};
    DWORD id = CWinThread::Start(std::make_unique<SelfOwnedThread>(destroyed));
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(destroyed);
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    // The post fails once the thread has closed its queue; the object goes right after.
    while (!destroyed) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
}

}  // namespace
}  // namespace kelvane
