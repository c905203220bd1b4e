#pragma once
// EngineContext: what the service and session framework asks of the engine, in one small interface
// so that the engine object implements or holds it and tests put a double in its place.
//
// The framework reaches the context through TheEngineContext(). Until the engine installs its own,
// the DefaultEngineContext answers: debug logging off, an interface table holding only the loop-back
// interface, no dial-up connection, no reachable peer and no NAT controller. It owns an account
// database, the engine's rights (with their built-in defaults: Access granted to everyone) and an
// event hub of its own.
//
// The context is also the RightsEngine of the rights check: the account database and the default
// rights.
//
// Threads: every operation may be called from any thread; implementations guard what they share.
// SetEngineContext is meant for the engine thread at start and for tests, while no other thread of
// the framework runs.

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_events.h"
#include "engine/interface.h"
#include "platform/append_file.h"
#include "platform/win_types.h"
#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/rights_session.h"

namespace kelvane {

class CService;
class CSession;

class EngineContext : public RightsEngine {
  public:
    virtual ~EngineContext();

    // The consumer option that sends every service's and session's lines to "Debug.log".
    virtual bool IsDebugLogEnabled() const = 0;
    // The open "Debug.log", or null.
    virtual std::shared_ptr<AppendFile> DebugLogFile() const = 0;

    // Copies of the engine's interface table, in its key order. The table is built once at start.
    virtual std::vector<CInterface> GetInterfaceTable() const = 0;
    // The current address of the dial-up connection of phonebook entry `entry`; false when the
    // connection is not up.
    virtual bool GetConnectionAddress(const std::string& entry, std::string& address) const = 0;
    // Whether `toAddress` (host order) answers a connection from the local address `fromAddress`
    // on `port` within `waitMs`.
    virtual bool ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs, WORD port) = 0;
    // The engine's NAT controller, which the service manager does not hold; null when none.
    virtual CService* GetNatController() = 0;

    // The subscriber list and the event helpers.
    virtual CEngineEvents& Events() = 0;
};

class DefaultEngineContext : public EngineContext {
  public:
    DefaultEngineContext();
    ~DefaultEngineContext() override;

    bool IsDebugLogEnabled() const override;
    std::shared_ptr<AppendFile> DebugLogFile() const override;
    std::vector<CInterface> GetInterfaceTable() const override;
    bool GetConnectionAddress(const std::string& entry, std::string& address) const override;
    bool ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs, WORD port) override;
    CService* GetNatController() override;
    CGroupMemberDatabase& GetAccountDatabase() override;
    CRight* GetDefaultRight(DWORD rightType) override;
    CEngineEvents& Events() override;

  private:
    CGroupMemberDatabase m_Accounts;
    CEngineRights m_Rights;
    CEngineEvents m_Events;
};

// The context in use.
EngineContext& TheEngineContext();
// Installs `context` (not owned; it must outlive its use), or with nullptr the default again.
void SetEngineContext(EngineContext* context);

}  // namespace kelvane
