#pragma once
// CRemoteControlService: the stream service through which administration clients manage the engine
// (type 0, port 808, single instance). Each accepted connection becomes a CRemoteControlSession on a
// thread of its own.
//
// It keeps no settings beyond those of CTCPService: its registry and archive forms are the TCP
// service's. ValidateBindings keeps it reachable and safe: it cannot be disabled, and while the
// account "Administrator" is missing or has an empty password it listens on the loop-back address
// only, whatever its bindings say.
//
// Threads: as CTCPService.

#include <memory>

#include "engine/tcp_service.h"

namespace kelvane {

class CRemoteControlService : public CTCPService {
    KELVANE_DECLARE_DYNCREATE(CRemoteControlService)

  public:
    CRemoteControlService();

    bool IsSingleInstance() override { return true; }
    bool IsUserService() override { return false; }
    void ValidateBindings() override;
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;

  private:
    // Whether "Administrator" exists with a password that is not empty.
    static bool IsAdministratorProtected();
};

}  // namespace kelvane
