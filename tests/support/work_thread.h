#pragma once
// A thread of a test that runs work handed to it between its messages: for sockets and messages that
// must belong to a thread other than the test's own.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/win_thread.h"

namespace kelvane::test {

class WorkThread : public CWinThread {
  public:
    static constexpr UINT kRunWork = WM_USER + 190;

    // Started by the caller (CreateThread) once a subclass has entered its handlers.
    WorkThread() {
        OnThreadMessage(kRunWork, [this](WPARAM, LPARAM) { RunWork(); });
    }
    // A subclass with handlers of its own ends the thread in its destructor already.
    ~WorkThread() override { End(); }
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    // Runs `work` on the thread; waits for it unless `wait` is false.
    void RunThere(std::function<void()> work, bool wait = true) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        {
            std::lock_guard lock(m_Mutex);
            m_Work.push_back([work = std::move(work), done] {
                work();
                done->set_value();
            });
        }
        PostThreadMessage(kRunWork, 0, 0);
        if (wait) {
            finished.wait();
        }
    }

    // Once this returns, everything that was ready on the thread's own sockets has reached it: each
    // round trip serves the thread's socket events before it takes the work.
    void Settle() {
        RunThere([] {});
        RunThere([] {});
    }

    void End() {
        if (!m_Ended) {
            m_Ended = true;
            PostThreadMessage(WM_QUIT, 0, 0);
            EXPECT_TRUE(WaitForExit(5000));
        }
    }

  private:
    void RunWork() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(m_Mutex);
            work.swap(m_Work);
        }
        for (auto& item : work) {
            item();
        }
    }

    std::mutex m_Mutex;
    std::deque<std::function<void()>> m_Work;
    bool m_Ended = false;
};

}  // namespace kelvane::test
