// The history table's and the accounting's parts of the engine's steps: the table's settings travel
// with the configuration and the table opens at start as the log writer's history sink; every user's
// audit file opens at start and again after the accounts are reloaded.

#include <mutex>

#include "admin/admin_texts.h"
#include "admin/history_database.h"
#include "engine/engine_context.h"
#include "engine/engine_steps.h"
#include "foundation/log_manager.h"
#include "policy/group_member_database.h"
#include "policy/user.h"

namespace kelvane {

namespace {

void OpenAuditLogs(EngineContext& context) {
    context.GetAccountDatabase().OpenAuditLogs();
}

void OpenHistoryTable(EngineContext&) {
    theHistoryDatabase.Open();
    theLogManager.SetHistorySink(&theHistoryDatabase);
}

[[maybe_unused]] const bool loadRegistered =
    RegisterEngineStep(EngineStep::LoadHistorySettings,
                       [](EngineContext&) { theHistoryDatabase.LoadSettings(admin_texts::kHistoryKey); });
[[maybe_unused]] const bool saveRegistered =
    RegisterEngineStep(EngineStep::SaveHistorySettings,
                       [](EngineContext&) { theHistoryDatabase.SaveSettings(admin_texts::kHistoryKey); });
[[maybe_unused]] const bool openRegistered =
    RegisterEngineStep(EngineStep::OpenHistoryTable, OpenHistoryTable);
[[maybe_unused]] const bool auditRegistered = RegisterEngineStep(EngineStep::OpenLogFiles, OpenAuditLogs);
[[maybe_unused]] const bool reloadAuditRegistered =
    RegisterEngineStep(EngineStep::LoadConfiguration, OpenAuditLogs);

}  // namespace

}  // namespace kelvane
