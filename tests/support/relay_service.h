#pragma once
// A small datagram relay for the tests: every sender on 127.0.0.1 is relayed to one destination
// port on 127.0.0.1; a sender whose first datagram starts with "refuse" is refused. Not part of the
// product.

#include <atomic>
#include <memory>

#include "engine/two_end_udp_service.h"
#include "engine/two_end_udp_session.h"

namespace kelvane::test {

class CRelaySession : public CTwoEndUDPSession {
  public:
    CRelaySession(CTwoEndUDPService& service, SOCKET serviceSocket, WORD destination);
    ~CRelaySession() override;
    bool ProcessFirstDatagram() override;
    void RelayToServer(const BYTE* buffer, DWORD length) override;
    void RelayToClient() override;

    // Sessions whose object exists, over the whole program.
    static std::atomic<int> liveCount;

  private:
    WORD m_Destination;
};

class CRelayService : public CTwoEndUDPService {
  public:
    explicit CRelayService(WORD destination);
    ~CRelayService() override;
    std::unique_ptr<CTwoEndUDPSession> CreateSession(CTwoEndUDPService& service,
                                                     SOCKET serviceSocket) override;

    std::atomic<WORD> m_Destination;
};

}  // namespace kelvane::test
