// The registry form of a service, below "Services\<Name>".

#include <mutex>
#include <vector>

#include "engine/service.h"
#include "foundation/config_store.h"
#include "platform/registry.h"

namespace kelvane {

namespace {

// The name is joined unchecked, so a name containing a backslash would reach a deeper key. The
// save paths therefore test interface and binding names with IsValidServiceName before they call
// this.
std::string Subkey(const std::string& keyPath, const std::string& name) {
    return keyPath + "\\" + name;
}

// The names of the subkeys of `keyPath`, in the registry's order; none when the key is missing.
std::vector<std::string> SubkeyNames(const std::string& keyPath) {
    // The names are collected in full before a caller opens or reads one of the subkeys, and both
    // key handles are closed on return by their ScopedKey.
    std::vector<std::string> names;
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    if (!root || RegOpenKeyEx(root.Get(), keyPath.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return names;
    }
    std::string name;
    // Indexes count up from 0 until the first call that does not succeed, which is the normal end
    // of the list; an error ends it the same way and keeps the names found so far.
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS; ++index) {
        names.push_back(name);
    }
    return names;
}

void SetText(const char* key, const char* name, const std::string& text) {
    ConfigSetString(key, name, text.c_str());
}

}  // namespace

void CService::Save(const std::string& keyPath) {
    // Every lock that the save takes comes before the registry transaction (see registry.h).
    std::scoped_lock lock(m_Bindings, m_Interfaces, m_AccessRights.m_Recipients,
                          m_StartStopRights.m_Recipients, m_EditRights.m_Recipients);
    // Commit is the last step, so an exception on the way leaves this function without committing.
    RegistryTransaction transaction;
    const char* key = keyPath.c_str();
    // The runtime class gives the name of the most derived class, so the right kind of service can
    // be created from the key before its Load runs.
    SetText(key, "ServiceType", GetRuntimeClass().Name());
    SaveSettings<ServiceSettings>(key, *this, ServiceSettingRows());
    m_AccessRights.SaveToRegistry(Subkey(keyPath, "AccessRights"));
    m_StartStopRights.SaveToRegistry(Subkey(keyPath, "StartStopRights"));
    m_EditRights.SaveToRegistry(Subkey(keyPath, "EditRights"));
    SaveBindings(keyPath);
    // This goes into the service's own key, not a subkey, so its value names share one space with
    // the setting rows.
    m_SpecifiedInterface.SaveToRegistry(keyPath);
    const std::string interfacesKey = Subkey(keyPath, "Interfaces");
    // The whole subkey is dropped and rewritten; otherwise interfaces removed from the list would
    // come back at the next load.
    ConfigDeleteKey(interfacesKey.c_str());
    for (const auto& element : m_Interfaces.GetElements()) {
        const auto& iface = static_cast<const CInterface&>(*element);
        // The name becomes a key; one that could not be a single key is not stored.
        if (IsValidServiceName(iface.m_InterfaceName)) {
            iface.SaveToRegistry(Subkey(interfacesKey, iface.m_InterfaceName));
        }
    }
    transaction.Commit();
}

// Takes no lock itself: the caller must hold the Bindings lock, as Save does. Old entries are
// deleted first, so the key ends up with the current bindings only.
void CService::SaveBindings(const std::string& keyPath) {
    const std::string bindingsKey = Subkey(keyPath, "Bindings");
    ConfigDeleteKey(bindingsKey.c_str());
    for (const auto& [name, element] : m_Bindings.GetElements()) {
        if (IsValidServiceName(name)) {
            static_cast<const CBinding&>(*element).SaveToRegistry(Subkey(bindingsKey, name));
        }
    }
}

void CService::Load(const std::string& keyPath) {
    // A version that is 0 or absent marks the old layout. The upgrade has to run before
    // LoadSettings, because it writes the BindingOption, SpecificBinding and ReuseAddr values that
    // are read there.
    if (ConfigGetDWORD("Settings", "Version", 0) == 0) {
        UpgradeOldSettings(keyPath);
    }
    const char* key = keyPath.c_str();
    LoadSettings<ServiceSettings>(key, *this, ServiceSettingRows());
    m_AccessRights.LoadFromRegistry(Subkey(keyPath, "AccessRights"));
    m_StartStopRights.LoadFromRegistry(Subkey(keyPath, "StartStopRights"));
    m_EditRights.LoadFromRegistry(Subkey(keyPath, "EditRights"));
    FixRights();
    LoadBindings(keyPath);
    m_SpecifiedInterface.LoadFromRegistry(keyPath);
    // LoadBindings has released the Bindings lock by now, so the two locks are not held together
    // here.
    std::lock_guard lock(m_Interfaces);
    // A second load (a reload of the same object) must not repeat the round-robin entries.
    m_Interfaces.RemoveAll();
    const std::string interfacesKey = Subkey(keyPath, "Interfaces");
    for (const std::string& name : SubkeyNames(interfacesKey)) {
        auto iface = std::make_unique<CInterface>();
        iface->LoadFromRegistry(Subkey(interfacesKey, name));
        m_Interfaces.AddTail(std::move(iface));
    }
}

void CService::LoadBindings(const std::string& keyPath) {
    std::lock_guard lock(m_Bindings);
    const std::string bindingsKey = Subkey(keyPath, "Bindings");
    for (const std::string& name : SubkeyNames(bindingsKey)) {
        auto binding = std::make_unique<CBinding>();
        binding->LoadFromRegistry(Subkey(bindingsKey, name));
        AddBinding(std::move(binding));
    }
}

// Rewrites old values in place and deletes them afterwards. A repeated call finds nothing to
// convert and so cannot overwrite a binding option chosen later.
void CService::UpgradeOldSettings(const std::string& keyPath) {
    const char* key = keyPath.c_str();
    if (ConfigValueExists(key, "InterfaceAddress")) {
        const std::string address = ConfigGetString(key, "InterfaceAddress", "");
        if (ConfigGetDWORD(key, "SpecifiedInterfaceAddress", 0) != 0 && address != "0.0.0.0") {
            ConfigSetDWORD(key, "BindingOption", kBindSpecific);
            ConfigSetString(key, "SpecificBinding", address.c_str());
        } else {
            ConfigSetDWORD(key, "BindingOption", kBindAll);
        }
        ConfigDeleteValue(key, "InterfaceAddress");
        ConfigDeleteValue(key, "SpecifiedInterfaceAddress");
    }
    if (ConfigValueExists(key, "CriticalService")) {
        // The old number is carried over unchanged, and StartListenSocket treats a nonzero value
        // as a request for address reuse.
        ConfigSetDWORD(key, "ReuseAddr", ConfigGetDWORD(key, "CriticalService", 0));
        ConfigDeleteValue(key, "CriticalService");
    }
}

}  // namespace kelvane
