/*
 * Implements a service's naming, its archive form and the lookups made by address, port or socket
 * handle. InitService gives a concrete service its identity, and FixRights supplies the texts of
 * the rights both at construction and after loading from an archive. The Bindings map and the
 * Interfaces list act as their own mutexes, and the methods that add, remove or look up entries
 * lock the one they touch. m_BindingOption decides whether a lookup consults the single
 * ListenSocket or the sockets of the bindings.
 */
#include "engine/service.h"

#include "engine/engine_texts.h"
#include "foundation/archive.h"
#include "foundation/string_table.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CService, CObject, 1)

namespace {

constexpr std::size_t kMaxServiceNameLength = 255;

}  // namespace

CService::CService() {
    FixRights();
}

CService::~CService() {
    std::lock_guard lock(m_Bindings);
    m_Bindings.RemoveAll();
}

bool CService::IsValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxServiceNameLength || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // Where char is signed, a byte such as 0xE9 would be negative and count as below 0x20; as
        // unsigned it is 233, so names with bytes above 0x7F are accepted.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

void CService::InitService(DWORD typeId, DWORD port, const std::string& name) {
    m_TypeId = typeId;
    m_PortNumber = port;
    m_NonProxyRequestPort = port;
    m_Name = name;
    m_Description = name;
}

void CService::FixRights() {
    // The types are fixed by construction; the texts are the service's own, not the engine's.
    m_AccessRights.SetDescription(LoadResourceString(engine_texts::kAccessRightsText));
    m_StartStopRights.SetDescription(LoadResourceString(engine_texts::kStartStopRightsText));
    m_EditRights.SetDescription(LoadResourceString(engine_texts::kEditRightsText));
}

bool CService::SetName(const std::string& name) {
    if (!IsValidServiceName(name)) {
        return false;
    }
    // Only the member changes: a manager holding the service keeps it under the key it was added
    // with.
    m_Name = name;
    return true;
}

std::string CService::RegistryKey() const {
    return std::string(kServicesKey) + "\\" + m_Name;
}

// Storing and loading share this one sequence, so a change of order changes the archive format for
// both. The state takes one position in the middle of the setting rows: the first pass ends before
// it, and the second resumes one past it.
void CService::Serialize(CArchive& ar) {
    ServiceSettings& settings = *this;
    // Kept before any row is read, since loading overwrites m_Name in place.
    const std::string oldName = m_Name;
    SerializeSettings(ar, settings, ServiceSettingRows(), 0, kServiceStateArchivePosition);
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_State.load());
    } else {
        static_cast<void>(ar.ReadDWORD());  // the running state never comes from outside
    }
    SerializeSettings(ar, settings, ServiceSettingRows(), kServiceStateArchivePosition + 1);
    // A name that could not be a registry key or a file name keeps the old one.
    if (ar.IsLoading() && !IsValidServiceName(m_Name)) {
        m_Name = oldName;
    }
    m_AccessRights.Serialize(ar);
    m_StartStopRights.Serialize(ar);
    m_EditRights.Serialize(ar);
    if (ar.IsLoading()) {
        // The rights have just been read, so their texts are set again and do not depend on what
        // the archive carried.
        FixRights();
    }
    m_Bindings.Serialize(ar);
    // The archive records a failure instead of throwing at once; checking here keeps the
    // interfaces from being read after failed bindings.
    if (ar.HasFailed()) {
        throw *ar.GetFailure();
    }
    m_SpecifiedInterface.Serialize(ar);
    m_Interfaces.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();
    }
}

bool CService::IsInterfaceAcceptable(const CInterface& iface) {
    return iface.m_InterfaceType != CInterface::kDialUp;
}

void CService::AddBinding(std::unique_ptr<CBinding> binding) {
    if (binding == nullptr) {
        return;
    }
    std::lock_guard lock(m_Bindings);
    // The key is copied out first because the binding is moved from in the next call.
    const std::string key = binding->m_Interface.m_InterfaceName;
    m_Bindings.SetAt(key, std::move(binding));
}

void CService::RemoveBinding(const std::string& interfaceName) {
    std::lock_guard lock(m_Bindings);
    m_Bindings.RemoveKey(interfaceName);
}

void CService::RemoveAllBindings() {
    std::lock_guard lock(m_Bindings);
    m_Bindings.RemoveAll();
}

void CService::AddInterface(std::unique_ptr<CInterface> iface) {
    std::lock_guard lock(m_Interfaces);
    m_Interfaces.AddTail(std::move(iface));
}

void CService::GetOutgoingInterface(CInterface& out) {
    switch (m_InterfaceMethod) {
        case kInterfaceAny:
            out = CInterface(CInterface::kAddress, "0.0.0.0");
            break;
        case kInterfaceSpecified:
            out.Copy(m_SpecifiedInterface);
            break;
        case kInterfaceRoundRobin: {
            std::lock_guard lock(m_Interfaces);
            auto& elements = m_Interfaces.GetElements();
            // With no interfaces to rotate, `out` keeps what the caller put in it.
            if (elements.empty()) {
                break;
            }
            // Moves the first node to the end and then uses it, so the list itself remembers whose
            // turn it is: A, B, C becomes B, C, A and yields A, and the next call yields B. This
            // changes the list, so the lock is needed even for a lookup.
            elements.splice(elements.end(), elements, elements.begin());
            out.Copy(static_cast<const CInterface&>(*elements.back()));
            break;
        }
        default:
            break;
    }
}

bool CService::IsListeningOn(const std::string& address, DWORD port) {
    if (port != m_PortNumber) {
        return false;
    }
    // The first two modes depend on the service's state, and kStartedWithFailures does not count
    // as listening. In per-interface mode each binding's own state decides, so the bindings that
    // did open are still found.
    switch (m_BindingOption) {
        case kBindAll:
            return m_State == kStarted;
        case kBindSpecific:
            return m_State == kStarted && address == m_SpecificBinding;
        case kBindPerInterface: {
            std::lock_guard lock(m_Bindings);
            for (auto& [name, element] : m_Bindings.GetElements()) {
                auto& binding = static_cast<CBinding&>(*element);
                if (binding.m_State == CBinding::kListening && binding.m_Interface.GetAddress() == address) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

X1Socket* CService::FindListenSocket(SOCKET handle) {
    // INVALID_SOCKET names no open socket, so it is turned away before any comparison.
    if (handle == INVALID_SOCKET) {
        return nullptr;
    }
    if (m_BindingOption == kBindAll || m_BindingOption == kBindSpecific) {
        return m_ListenSocket.GetSocket() == handle ? &m_ListenSocket : nullptr;
    }
    std::lock_guard lock(m_Bindings);
    for (auto& [name, element] : m_Bindings.GetElements()) {
        auto& binding = static_cast<CBinding&>(*element);
        if (binding.m_Socket.GetSocket() == handle) {
            // The socket belongs to the binding and the lock ends on return, so the pointer holds
            // only while that binding stays in the map.
            return &binding.m_Socket;
        }
    }
    return nullptr;
}

}  // namespace kelvane
