#include "engine/engine_framework.h"

#include <mutex>

#include "engine/dial_up_manager.h"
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

std::vector<CInterface> CEngineFramework::GetInterfaceTable() const {
    std::vector<CInterface> table;
    CLockableMap& interfaces = m_Engine.SysInfo().m_Interfaces;
    std::lock_guard lock(interfaces);
    for (const auto& [name, element] : interfaces.GetElements()) {
        if (const auto* entry = dynamic_cast<const CInterface*>(element.get())) {
            table.push_back(*entry);
        }
    }
    return table;
}

bool CEngineFramework::GetConnectionAddress(const std::string& entry, std::string& address) const {
    return TheDialUpManager().GetConnectionAddress(entry, address);
}

bool CEngineFramework::ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs,
                                      WORD port) {
    return m_Engine.ProbeReachable(fromAddress, toAddress, (waitMs + 999) / 1000, port);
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
