/*
 * Owns the engine's services in a map keyed by name, and finds them by type, by listening address
 * or for a gateway-discovery request. LoadFromRegistry creates the configured services,
 * CreateSystemServices then supplies the system ones still absent and settles bindings, and
 * SaveToRegistry makes the registry match the map. The manager is its own lock, and some methods
 * call others while holding it, so it must be one that the same thread can take again. Where a
 * service's Bindings lock is needed too, it is taken second. The finders return pointers to
 * services they do not hand over.
 */
#include "engine/service_manager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "platform/registry.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CServiceManager, CLockableMap, 1)

namespace {

constexpr DWORD kProbeWaitMs = 1000;
constexpr WORD kProbePort = 20000;

std::string Subkey(const std::string& keyPath, const std::string& name) {
    return keyPath + "\\" + name;
}

CService& ServiceOf(const std::unique_ptr<CObject>& element) {
    // The cast is unchecked: the element must be non-null and really be a CService.
    return static_cast<CService&>(*element);
}

// What a gateway-discovery request asks for: a service type and, for mail and news, a port.
struct RequestTarget {
    bool found = false;
    DWORD type = 0;
    DWORD port = 0;  // 0: any
};

// Both protocol and version must fit: protocol 2 with version 1280 gives SOCKS, while version 1
// leaves `found` false. The type is filled in even then, so a caller must test `found` first.
// Protocols 514 to 517 accept any version.
RequestTarget TargetOfRequest(DWORD protocol, DWORD version) {
    switch (protocol) {
        case 1:
            return {version == 256, kServiceTypeWRP, 0};
        case 2:
            return {version == 1024 || version == 1280, kServiceTypeSOCKS, 0};
        case 257:
        case 258:
        case 259:
            return {version == 256, kServiceTypeWWW, 0};
        case 261:
            return {version == 1, kServiceTypeFTP, 0};
        case 262:
            return {version == 1, kServiceTypePOP3, 0};
        case 514:
            return {true, kServiceTypeDNS, 0};
        case 515:
            return {true, kServiceTypeDHCP, 0};
        case 516:
            return {true, kServiceTypeTCPMapping, 25};
        case 517:
            return {true, kServiceTypeTCPMapping, 119};
        default:
            return {};
    }
}

}  // namespace

// Takes ownership in either case: a refused service is destroyed when the call returns.
bool CServiceManager::AddService(std::unique_ptr<CService> service) {
    if (service == nullptr || !CService::IsValidServiceName(service->GetName())) {
        return false;
    }
    std::lock_guard lock(*this);
    // Copied because GetName returns a reference into the service, which is moved from in the next
    // line.
    const std::string name = service->GetName();
    SetAt(name, std::move(service));
    return true;
}

std::unique_ptr<CService> CServiceManager::RemoveService(const std::string& name) {
    std::lock_guard lock(*this);
    std::unique_ptr<CObject> element = RemoveKey(name);
    // Hands ownership over from the base-class pointer without destroying the object; an empty
    // element gives a null result.
    return std::unique_ptr<CService>(static_cast<CService*>(element.release()));
}

// Takes no lock itself; its callers in this class already hold the manager's.
bool CServiceManager::HoldsType(DWORD typeId) const {
    for (const auto& [name, element] : GetElements()) {
        if (ServiceOf(element).m_TypeId == typeId) {
            return true;
        }
    }
    return false;
}

CService* CServiceManager::FindServiceByType(DWORD typeId) {
    // The NAT controller comes from the engine context, not from this map.
    if (typeId == kServiceTypeNAT) {
        return TheEngineContext().GetNatController();
    }
    std::lock_guard lock(*this);
    for (auto& [name, element] : GetElements()) {
        if (ServiceOf(element).m_TypeId == typeId) {
            return &ServiceOf(element);
        }
    }
    return nullptr;
}

CService* CServiceManager::FindTCPServiceListeningOn(const std::string& address, DWORD port) {
    std::lock_guard lock(*this);
    for (auto& [name, element] : GetElements()) {
        CService& service = ServiceOf(element);
        // IsListeningOn may take the service's Bindings lock, which follows the manager's in the
        // lock order.
        if (service.GetSocketType() == 1 && service.IsListeningOn(address, port)) {
            return &service;
        }
    }
    return nullptr;
}

// Decides whether the requester can use this service: one bound to all addresses qualifies without
// a probe, the others only when a bound address answers as reachable.
bool CServiceManager::IsChosenForRequest(CService& service, DWORD requester) {
    EngineContext& engine = TheEngineContext();
    switch (service.m_BindingOption) {
        case CService::kBindAll:
            return true;
        case CService::kBindSpecific:
            return engine.ProbeReachable(service.m_SpecificBinding, requester, kProbeWaitMs, kProbePort);
        case CService::kBindPerInterface: {
            std::lock_guard lock(service.m_Bindings);
            for (const auto& [name, element] : service.m_Bindings.GetElements()) {
                // The map key is used as the address to probe; the probes run in turn and the
                // first success ends the walk.
                if (engine.ProbeReachable(name, requester, kProbeWaitMs, kProbePort)) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

CService* CServiceManager::FindServiceForRequest(DWORD requester, DWORD protocol, DWORD version) {
    const RequestTarget target = TargetOfRequest(protocol, version);
    if (!target.found) {
        return nullptr;
    }
    std::lock_guard lock(*this);
    for (auto& [name, element] : GetElements()) {
        CService& service = ServiceOf(element);
        // The cheap tests come before IsChosenForRequest, which may wait on probes. Protocol 516,
        // for example, asks for a TCP mapping on port 25, so a mapping on port 119 is passed over
        // here. The first match in map order wins.
        if (service.m_TypeId != target.type || (target.port != 0 && service.m_PortNumber != target.port) ||
            service.m_Enabled == 0) {
            continue;
        }
        if (IsChosenForRequest(service, requester)) {
            return &service;
        }
    }
    return nullptr;
}

void CServiceManager::LoadFromRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    for (const std::string& subkey : ConfigSubkeyNames(keyPath.c_str())) {
        const std::string serviceKey = Subkey(keyPath, subkey);
        const std::string className = ConfigGetString(serviceKey.c_str(), "ServiceType", "");
        std::unique_ptr<CService> service = CreateObjectByName<CService>(className);
        // A subkey whose class cannot be created is left out of the map, so the next
        // SaveToRegistry deletes it.
        if (service == nullptr) {
            continue;
        }
        // Relies on the constructor having set m_TypeId, since nothing is loaded yet. The first
        // instance in subkey order is kept.
        if (service->IsSingleInstance() && HoldsType(service->m_TypeId)) {
            continue;
        }
        // Loading comes before adding because AddService checks and keys by the name the service
        // has at that moment.
        service->Load(serviceKey);
        AddService(std::move(service));
    }
}

void CServiceManager::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    {
        RegistryTransaction transaction;
        // Removes the keys of services no longer held: with A and B in the map and A, B and C in
        // the registry, only C goes. The deletion is committed by itself before the services save
        // their own values.
        ConfigDeleteSubkeysExcept(keyPath.c_str(),
                                  [this](const std::string& name) { return GetElements().contains(name); });
        transaction.Commit();
    }
    for (auto& [name, element] : GetElements()) {
        ServiceOf(element).Save(Subkey(keyPath, name));
    }
}

std::unique_ptr<CService> CServiceManager::CreateSystemService(const char* className) {
    std::unique_ptr<CService> service = CreateObjectByName<CService>(className);
    if (service == nullptr) {
        ReportDiagnostic(std::string("System service ") + className +
                         " is not part of this program - skipped");
    }
    return service;
}

void CServiceManager::CreateSystemServices() {
    std::lock_guard lock(*this);
    if (CService* remote = FindServiceByType(kServiceTypeRemoteControl); remote != nullptr) {
        // Remote control is enabled on every pass, whatever its loaded setting says.
        remote->m_Enabled = 1;
    } else if (auto service = CreateSystemService(kRemoteControlServiceClass); service != nullptr) {
        service->m_BindingOption = CService::kBindSpecific;
        service->m_SpecificBinding = "127.0.0.1";
        service->m_TimeOutSessions = 0;
        service->m_Enabled = 1;
        for (CRight* right :
             {&service->m_AccessRights, &service->m_StartStopRights, &service->m_EditRights}) {
            right->SetIncludeDefaultRights(1);
        }
        // This name is not put in systemMade, so without the secure install the last loop leaves
        // the bindings of the new remote-control service alone.
        AddService(std::move(service));
    }
    const std::pair<DWORD, const char*> systemServices[] = {{kServiceTypeDHCP, kDHCPServiceClass},
                                                            {kServiceTypeDNS, kDNSServiceClass},
                                                            {kServiceTypeGDP, kGDPServiceClass},
                                                            {kServiceTypeWRP, kWRPServiceClass}};
    const bool secureInstall = ConfigGetDWORD("Setup", "SecureInstall", 0) != 0;
    // Names of the services created below, so that the last loop can tell them from those already
    // configured.
    std::vector<std::string> systemMade;
    for (const auto& [type, className] : systemServices) {
        if (HoldsType(type)) {
            continue;
        }
        std::unique_ptr<CService> service = CreateSystemService(className);
        if (service == nullptr) {
            continue;
        }
        // A service made without an address never listens on every address, an Internet-facing one
        // among them: without the secure install it listens on the loop-back address.
        if (!secureInstall && service->m_BindingOption == CService::kBindAll) {
            service->m_BindingOption = CService::kBindSpecific;
            service->m_SpecificBinding = "127.0.0.1";
        }
        // The name is noted before the service is moved into the map.
        systemMade.push_back(service->GetName());
        AddService(std::move(service));
    }
    // Covers loaded and new services alike. The order matters: dropping public bindings comes
    // last, so it sees what AutoBind and ValidateBindings leave behind. Without the secure
    // install, only the services in systemMade lose public bindings, and configured ones keep
    // theirs.
    for (auto& [name, element] : GetElements()) {
        CService& service = ServiceOf(element);
        if (secureInstall) {
            service.AutoBind();
        }
        service.ValidateBindings();
        if (secureInstall || std::find(systemMade.begin(), systemMade.end(), name) != systemMade.end()) {
            DropPublicBindings(service);
        }
    }
}

void CServiceManager::DropPublicBindings(CService& service) {
    // The interface table marks an address Internet-facing only when its probe answered; for the
    // services the engine binds by itself, any public address counts as Internet-facing.
    bool dropped = false;
    {
        std::lock_guard lock(service.m_Bindings);
        std::erase_if(service.m_Bindings.GetElements(), [&](const auto& entry) {
            const bool isPublic = !IsPrivateAddress(StringToHostAddress(entry.first));
            // Once true, it stays true for the remaining entries, so one public address among
            // several is enough to cause a save.
            dropped = dropped || isPublic;
            return isPublic;
        });
    }
    // Saves only after a change, and outside the block above, so the Bindings lock is no longer
    // held by then.
    if (dropped) {
        service.Save(service.RegistryKey());
    }
}

void CServiceManager::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    // Loading fills the map through the base class and so bypasses the name check in AddService;
    // the loop below makes up for it.
    CLockableMap::Serialize(ar);
    if (ar.IsStoring()) {
        return;
    }
    // A key becomes a registry key and a file name: drop what could not be one.
    auto& elements = GetElements();
    for (auto it = elements.begin(); it != elements.end();) {
        if (!CService::IsValidServiceName(it->first)) {
            ReportDiagnostic("Service with an invalid name dropped from the archive");
            // Erasing invalidates the iterator, so the walk goes on from the one erase returns and
            // advances by itself only when an entry is kept.
            it = elements.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kelvane
