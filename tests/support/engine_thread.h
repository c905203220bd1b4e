#pragma once
// The engine thread of a test program: it creates and closes one socket first thing, so that the
// socket event window belongs to it, then pumps messages.

#include <future>

#include "foundation/x1_socket.h"
#include "platform/win_thread.h"

namespace kelvane::test {

class EngineThread final : public CWinThread {
  public:
    bool InitInstance() override {
        X1Socket first;
        first.Create();
        first.Close();
        m_Ready.set_value();
        return true;
    }
    void WaitReady() { m_Ready.get_future().wait(); }

  private:
    std::promise<void> m_Ready;
};

}  // namespace kelvane::test
