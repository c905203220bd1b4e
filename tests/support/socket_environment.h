#pragma once
// Shared pieces of the socket tests: an engine thread that owns the socket event window for the whole
// test program, a throw-away registry, and the test thread's view of the socket messages it gets.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "foundation/x1_socket.h"
#include "tests/support/engine_thread.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

class SocketEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    static DWORD EngineThreadId();
};

// The socket messages that reach the calling thread.
class SocketMessages {
  public:
    // Everything that was posted to this thread before the engine thread dispatched what was ready at
    // the call.
    const std::vector<MSG>& Settle();
    // Waits (at most 5 s) until a message `message` for `socket` has come.
    const std::vector<MSG>& WaitFor(UINT message, SOCKET socket);
    // The message numbers that came for `socket`, in order.
    std::vector<UINT> For(SOCKET socket) const;
    std::vector<MSG> All() const { return m_Messages; }
    void Clear() { m_Messages.clear(); }

  private:
    bool TakeOne(DWORD timeoutMs, UINT fence);
    std::vector<MSG> m_Messages;
};

// A listening stream socket on 127.0.0.1 with a port of the system's choice.
class Listener {
  public:
    explicit Listener(int backlog = 8);
    WORD Port() const { return m_Port; }
    X1Socket& Socket() { return m_Socket; }
    // Accepts into `into` (attached by the calling thread).
    void AcceptInto(X1Socket& into);

  private:
    X1Socket m_Socket;
    WORD m_Port = 0;
};

// A connected pair: `client` (connected, blocking) and `server` (accepted and attached here).
struct StreamPair {
    Listener listener;
    X1Socket client;
    X1Socket server;
    StreamPair();
};

}  // namespace kelvane::test
