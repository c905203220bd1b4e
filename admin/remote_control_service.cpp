/*
 * Fixes the type, port and name of the administration service when it is constructed, and turns
 * accepted sockets into CRemoteControlSession objects. ValidateBindings settles where it may
 * listen: it first rewrites the service's own fields, then calls CTCPService::ValidateBindings, so
 * the base class works on the corrected values.
 */
#include "admin/remote_control_service.h"

#include <mutex>

#include "admin/admin_texts.h"
#include "admin/remote_control_session.h"
#include "engine/engine_context.h"
#include "policy/user.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CRemoteControlService, CTCPService, 1)

namespace texts = admin_texts;

CRemoteControlService::CRemoteControlService() {
    InitService(texts::kServiceTypeId, texts::kServicePort, texts::kServiceName);
}

bool CRemoteControlService::IsAdministratorProtected() {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    const CUser* administrator = accounts.FindAs<CUser>(texts::kAdministrator);
    return administrator != nullptr && !administrator->m_Password.empty();
}

void CRemoteControlService::ValidateBindings() {
    bool noBindings = false;
    {
        std::lock_guard lock(m_Bindings);
        // Read under the list's own lock. An empty list counts against the service with
        // kBindPerInterface alone; under another option it changes nothing.
        noBindings = m_Bindings.GetElements().empty();
    }
    // Anyone who can reach the service could otherwise log on as an administrator without a password.
    if (!IsAdministratorProtected() || (m_BindingOption == kBindPerInterface && noBindings)) {
        RemoveAllBindings();
        m_BindingOption = kBindSpecific;
        m_SpecificBinding = texts::kLoopbackBinding;
    }
    m_Enabled = 1;
    m_ReuseAddr = 1;
    CTCPService::ValidateBindings();
}

std::unique_ptr<CTCPSession> CRemoteControlService::CreateSession(SOCKET accepted) {
    return std::make_unique<CRemoteControlSession>(accepted);
}

}  // namespace kelvane
