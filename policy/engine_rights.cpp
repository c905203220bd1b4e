/*
 * Holds the engine's rights in an array that runs parallel to kEntries, the table of right types
 * and registry keys: one index means the same right in both. Look-ups by type search the table,
 * while loading and saving walk both arrays side by side. EnsureDefaultRights takes an empty
 * description as the sign of a right not yet set up, so saved rights have to be loaded before it
 * runs.
 */
#include "policy/engine_rights.h"
#include "policy/policy_texts.h"

#include <memory>

namespace kelvane {

namespace texts = policy_texts;

const std::array<CEngineRights::Entry, CEngineRights::kRightCount> CEngineRights::kEntries{{
    {kRightAccess, "DefaultRights\\Access"},
    {kRightStartStop, "DefaultRights\\StartStop"},
    {kRightEdit, "DefaultRights\\Edit"},
    {kRightUserAdd, "SystemRights\\UserAdd"},
    {kRightServiceAdd, "SystemRights\\ServiceAdd"},
    {kRightActivityMonitor, "SystemRights\\ActivityMonitor"},
    {kRightActivityControl, "SystemRights\\ActivityControl"},
    {kRightPolicyEdit, "SystemRights\\PolicyEdit"},
    {kRightDialerEdit, "SystemRights\\DialerEdit"},
    {kRightCacheManagement, "SystemRights\\CacheManagement"},
    {kRightShutdown, "SystemRights\\Shutdown"},
    {kRightScheduler, "SystemRights\\Scheduler"},
}};

// The order must be that of kEntries. If only one of the two lists were reordered, GetRight would
// return a right of another type, and rights would load from each other's keys.
CEngineRights::CEngineRights()
    : m_Rights{CRight(kRightAccess),          CRight(kRightStartStop),  CRight(kRightEdit),
               CRight(kRightUserAdd),         CRight(kRightServiceAdd), CRight(kRightActivityMonitor),
               CRight(kRightActivityControl), CRight(kRightPolicyEdit), CRight(kRightDialerEdit),
               CRight(kRightCacheManagement), CRight(kRightShutdown),   CRight(kRightScheduler)} {}

CRight* CEngineRights::GetRight(DWORD rightType) {
    // The type cannot serve as the index: Scheduler has type 12 but stands at index 11, and type
    // 11 belongs to no right.
    for (std::size_t i = 0; i < kRightCount; ++i) {
        if (kEntries[i].rightType == rightType) {
            return &m_Rights[i];
        }
    }
    return nullptr;
}

CRight* CEngineRights::GetDefaultRight(DWORD rightType) {
    // Relies on the default rights having the lowest types, 0 to 2. Type 3 gives null here
    // although GetRight finds it.
    return rightType <= kRightEdit ? GetRight(rightType) : nullptr;
}

std::string CEngineRights::KeyOf(DWORD rightType) {
    for (const Entry& entry : kEntries) {
        if (entry.rightType == rightType) {
            return entry.key;
        }
    }
    return "";
}

void CEngineRights::LoadFromRegistry() {
    for (std::size_t i = 0; i < kRightCount; ++i) {
        m_Rights[i].LoadFromRegistry(kEntries[i].key);
    }
}

void CEngineRights::SaveToRegistry() {
    for (std::size_t i = 0; i < kRightCount; ++i) {
        m_Rights[i].SaveToRegistry(kEntries[i].key);
    }
}

bool CEngineRights::RemoveRecipientsFor(const std::string& name) {
    bool removed = false;
    for (CRight& right : m_Rights) {
        // The call stands before the || so that it still runs for the remaining rights after one
        // has removed something.
        removed = right.RemoveRecipientsFor(name) || removed;
    }
    return removed;
}

bool CEngineRights::EnsureDefaultRights() {
    bool gave = false;
    for (CRight& right : m_Rights) {
        if (!right.GetDescription().empty()) {
            continue;
        }
        gave = true;
        // Once this text is in place, later calls skip the right, so a default grantee that was
        // taken away is not given back.
        right.SetDescription(EngineRightDescription(right.GetRightType()).substr(0, kMaxDescriptionLength));
        if (right.GetRightType() == kRightAccess) {
            right.AddRecipient(std::make_unique<CRecipient>());
        } else {
            right.AddRecipientForUser(texts::kAdministrators);
        }
    }
    return gave;
}

}  // namespace kelvane
