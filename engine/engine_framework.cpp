#include "engine/engine_framework.h"

#include <mutex>

#include "engine/kelvane_engine.h"

namespace kelvane {

bool CEngineFramework::IsDebugLogEnabled() const {
    return m_Engine.IsDebugLogEnabled();
}

std::shared_ptr<AppendFile> CEngineFramework::DebugLogFile() const {
    return m_Engine.DebugLogFile();
}

CGroupMemberDatabase& CEngineFramework::GetAccountDatabase() {
    return m_Engine.UserDatabase();
}

CRight* CEngineFramework::GetDefaultRight(DWORD rightType) {
    return m_Engine.Rights().GetDefaultRight(rightType);
}

void CEngineFramework::OpenServiceLogFiles() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        static_cast<CService&>(*element).OpenLogFile();
    }
}

void CEngineFramework::StartServices() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        static_cast<CService&>(*element).StartUp();
    }
}

void CEngineFramework::ShutDownServices() {
    std::lock_guard lock(m_Services);
    for (auto& [name, element] : m_Services.GetElements()) {
        static_cast<CService&>(*element).ShutDown();
    }
    m_Services.RemoveAll();
}

}  // namespace kelvane
