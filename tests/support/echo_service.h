#pragma once
// A small stream service for the tests: every session sends back what its client sends, and ends
// when the client closes. Not part of the product.

#include <atomic>
#include <memory>

#include "engine/tcp_service.h"
#include "engine/tcp_session.h"

namespace kelvane::test {

class CEchoSession : public CTCPSession {
  public:
    explicit CEchoSession(SOCKET accepted) : CTCPSession(accepted) { m_Kind = kSessionKindTelnet; }
    ~CEchoSession() override;
    void Initialize() override;
    void OnRead(WPARAM wParam, LPARAM lParam) override;
    void OnClose(WPARAM wParam, LPARAM lParam) override;

    // Sessions whose object exists, over the whole program.
    static std::atomic<int> liveCount;
    // Sessions whose Initialize ran.
    static std::atomic<int> initializedCount;
};

class CEchoService : public CTCPService {
    KELVANE_DECLARE_DYNCREATE(CEchoService)

  public:
    CEchoService();
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;
};

}  // namespace kelvane::test
