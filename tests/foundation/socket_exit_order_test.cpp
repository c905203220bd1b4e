// A pool thread that closes its socket while the process exits: the socket table and the socket
// window must still be there after the static destructors have run.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/x1_socket.h"
#include "platform/win_thread.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// Made before the first socket, so its destructor runs after those of the statics that the first
// socket makes; it lets the pool thread close its socket only then, and waits for it.
class ExitGate {
  public:
    static ExitGate& Instance() {
        static ExitGate gate;
        return gate;
    }
    ~ExitGate() {
        std::unique_lock lock(m_Mutex);
        m_Exiting = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, 5s, [this] { return m_Closed; });
    }
    void WaitForExit() {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Exiting; });
    }
    void Set(bool& flag) {
        std::lock_guard lock(m_Mutex);
        flag = true;
        m_Changed.notify_all();
    }
    bool WaitFor(bool& flag) {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 10s, [&] { return flag; });
    }

    bool m_Created = false;
    bool m_Closed = false;

  private:
    ExitGate() = default;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Exiting = false;
};

class LateClosingThread : public CWinThread {
  public:
    bool InitInstance() override {
        m_Socket.Create(SOCKET_STREAM);
        ExitGate::Instance().Set(ExitGate::Instance().m_Created);
        return true;
    }
    int Run() override {
        ExitGate::Instance().WaitForExit();
        m_Socket.Close();
        ExitGate::Instance().Set(ExitGate::Instance().m_Closed);
        return 0;
    }

  private:
    X1Socket m_Socket;
};

TEST(SocketExitOrder, APoolThreadClosesItsSocketAfterTheStaticDestructors) {
    ExitGate& gate = ExitGate::Instance();
    ASSERT_NE(CWinThread::Start(std::make_unique<LateClosingThread>()), 0u);
    ASSERT_TRUE(gate.WaitFor(gate.m_Created));
    // The test ends here; the thread closes its socket while the process exits.
}

}  // namespace
}  // namespace kelvane::test
