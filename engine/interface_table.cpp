// The engine's interface table: built once at start from the machine's own addresses, the
// configured extra addresses and the dial-up manager's phonebook.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dial_up_manager.h"
#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "foundation/address_helpers.h"
#include "foundation/config_store.h"
#include "foundation/mib_table.h"
#include "platform/mib_source.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

void AddInterface(CLockableMap& table, DWORD type, const std::string& name) {
    table.SetAt(name, std::make_unique<CInterface>(type, name));
}

std::vector<std::string> ConfiguredInterfaceNames() {
    std::vector<std::string> names;
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    if (!root || RegOpenKeyEx(root.Get(), texts::kInterfacesKey, KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return names;
    }
    std::string name;
    for (DWORD index = 0; RegEnumValue(key.Get(), index, &name, nullptr, nullptr) == ERROR_SUCCESS; ++index) {
        names.push_back(name);
    }
    return names;
}

// The machine's own addresses, as a look-up of its own name gives them on the engine's original
// platform: every address of every interface, the loop-back network left out (the table's loop-back
// entry stands for it). False when the addresses cannot be read.
bool ReadOwnAddresses(std::vector<std::string>& addresses) {
    CMibTable table;
    if (!table.LoadIpAddrTable()) {
        return false;
    }
    for (const CMibIpAddrEntry& row : table.GetIpAddrEntries()) {
        if (row.ipAdEntAddr != 0 && row.ipAdEntAddr >> 24 != 127) {
            std::string text;
            HostAddressToString(row.ipAdEntAddr, text);
            addresses.push_back(std::move(text));
        }
    }
    return true;
}

bool IsDialUpOrLoopbackType(DWORD ifType) {
    return ifType == MIB_IF_TYPE_LOOPBACK || ifType == MIB_IF_TYPE_PPP || ifType == MIB_IF_TYPE_SLIP;
}

bool HoldsPrivateAddress(const CLockableMap& table) {
    for (const auto& [name, element] : table.GetElements()) {
        if (name != texts::kLoopbackAddress && IsPrivateAddress(StringToHostAddress(name))) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CKelvaneEngine::GetAdapterAddresses(std::vector<std::string>& addresses) {
    CMibTable table;
    table.LoadIpAddrTable();
    for (const CMibIpAddrEntry& row : table.GetIpAddrEntries()) {
        if (row.ipAdEntAddr != 0 && !IsDialUpOrLoopbackType(row.ifEntry.ifType)) {
            std::string text;
            HostAddressToString(row.ipAdEntAddr, text);
            addresses.push_back(std::move(text));
        }
    }
}

void CKelvaneEngine::BuildInterfaceTable() {
    CLockableMap& table = m_SysInfo.m_Interfaces;
    std::lock_guard lock(table);
    table.RemoveAll();
    AddInterface(table, CInterface::kLoopback, texts::kLoopbackAddress);
    for (const std::string& name : ConfiguredInterfaceNames()) {
        AddInterface(table, CInterface::kAddress, name);
    }

    // Reading the own addresses must not make the system dial.
    DialUpManager& dialer = TheDialUpManager();
    const bool autodial = dialer.GetSystemAutodial();
    if (autodial) {
        dialer.SetSystemAutodial(false);
    }
    std::vector<std::string> own;
    const bool ownRead = ReadOwnAddresses(own);
    if (autodial) {
        dialer.SetSystemAutodial(true);
    }
    if (!ownRead) {
        return;
    }
    for (const std::string& address : own) {
        AddInterface(table, CInterface::kAddress, address);
    }

    std::vector<std::string> adapters;
    GetAdapterAddresses(adapters);
    for (const std::string& address : adapters) {
        if (auto* entry = dynamic_cast<CInterface*>(table.Find(address))) {
            entry->m_IsAdapterAddress = 1;
        }
    }

    // A dial-up connection that is up enters by its phonebook name below, not by its address.
    for (const std::string& address : dialer.ActiveConnectionAddresses()) {
        table.RemoveKey(address);
    }

    MarkInternetFacing(table);

    for (const std::string& entry : dialer.RefreshPhonebookEntries()) {
        AddInterface(table, CInterface::kDialUp, entry);
    }
    m_SysInfo.ReadComputerName();
    m_SeveralInterfaces = table.GetCount() >= 3;
}

void CKelvaneEngine::MarkInternetFacing(CLockableMap& table) {
    // With a private address beside it, a public address is the Internet side. Without one, a public
    // address faces the Internet when the reference server answers from it.
    const bool privateFound = HoldsPrivateAddress(table);
    bool referenceResolved = false;
    DWORD reference = kNoAddress;
    for (auto& [name, element] : table.GetElements()) {
        auto* entry = dynamic_cast<CInterface*>(element.get());
        if (entry == nullptr || IsPrivateAddress(StringToHostAddress(name))) {
            continue;
        }
        if (privateFound) {
            entry->m_FacesInternet = 1;
            continue;
        }
        if (!referenceResolved) {
            reference = ResolveHost(
                ConfigGetString(texts::kSettings, texts::kReferenceHostValue, texts::kReferenceHostDefault));
            referenceResolved = true;
        }
        if (reference != kNoAddress &&
            ProbeReachable(name, reference, texts::kProbeWaitSeconds, texts::kProbePort)) {
            entry->m_FacesInternet = 1;
        }
    }
}

}  // namespace kelvane
