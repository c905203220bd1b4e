// "DHCP\Assumptions": which user a machine counts as, by the computer name of its lease.

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "policy/assumed_user.h"
#include "policy/user.h"

namespace kelvane {

void CKelvaneEngine::LoadAssumptions() {
    std::lock_guard lock(m_Assumptions);
    m_Assumptions.RemoveAll();
    const ScopedKey key(ConfigOpenSubKey(kAssumptionsKey));
    if (!key) {
        return;
    }
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD index = 0; RegEnumValue(key.Get(), index, &name, &type, &data) == ERROR_SUCCESS; ++index) {
        if (type != REG_SZ) {
            continue;
        }
        std::string user(data.begin(), data.end());
        user.erase(std::find(user.begin(), user.end(), '\0'), user.end());
        if (!user.empty() && FindUserOrGroup(user, false) != nullptr) {
            m_Assumptions.SetAt(name, user);
        }
    }
}

void CKelvaneEngine::SaveAssumptions() {
    // The old key goes only together with the new values. The map's lock comes first: the account
    // database and the maps that name accounts write the registry under their own locks.
    std::lock_guard lock(m_Assumptions);
    RegistryTransaction transaction;
    ConfigDeleteKey(kAssumptionsKey);
    for (const auto& [computer, user] : m_Assumptions.GetElements()) {
        ConfigSetString(kAssumptionsKey, computer.c_str(), user.c_str());
    }
    transaction.Commit();
}

}  // namespace kelvane
