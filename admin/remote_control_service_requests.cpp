// The administration requests on the services (codes 30 to 35). Frames are read before the service
// manager's lock is taken, so that a slow client never holds up the engine's look-ups; a service is
// retired (its sessions ended, shut down) outside the lock, since ending sessions takes the machine
// table's lock.

#include <mutex>

#include "admin/admin_texts.h"
#include "admin/rcp_frame_link.h"
#include "admin/remote_control_session.h"
#include "engine/engine_context.h"
#include "engine/service_manager.h"
#include "engine/service_settings.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "policy/right.h"

namespace kelvane {

namespace texts = admin_texts;

namespace {

// The two values m_String2 may hold in request 35. They are compared as exact text, and with any
// other text neither the request nor its completion does anything.
constexpr const char* kStopService = "0";
constexpr const char* kStartService = "1";

// Saving and deleting must build the same key, or a deleted or renamed service would leave its old
// settings behind.
std::string ServiceKey(const std::string& name) {
    return std::string(kServicesKey) + "\\" + name;
}

// Reads the payload a second time, now into the live object. The caller must already have parsed
// the same bytes into a scratch object and must hold the service manager's lock.
void LoadFrom(CObject& live, const std::vector<BYTE>& payload) {
    CArchive ar(payload);
    live.Serialize(ar);
}

}  // namespace

// True means that the code belongs to this group, even when the handler found nothing to do;
// ProcessIncomingMessage stops at the first group that answers true.
bool CRemoteControlSession::ProcessServiceRequest(const CKVRCPMessage& request) {
    switch (request.m_Code) {
        case kRequestSendServices:
            SendServices();
            return true;
        case kRequestUploadServices:
            UploadServices();
            return true;
        case kRequestAddService:
            AddService(request);
            return true;
        case kRequestDeleteService:
            DeleteService(request);
            return true;
        case kRequestModifyService:
            ModifyService(request);
            return true;
        case kRequestStartStopService:
            StartOrStopService(request);
            return true;
        default:
            return false;
    }
}

// Backs two guards. With `deletable` set (code 33), rightType is an engine right and the service's
// own rights are not consulted; otherwise (34 and 35) the service's own right decides. An unknown
// name is refused, so a client can't tell it from a missing right here.
bool CRemoteControlSession::ServiceRightGrants(const std::string& name, DWORD rightType, bool deletable) {
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return false;
    }
    std::lock_guard lock(*services);
    CService* service = services->FindAs<CService>(name);
    if (service == nullptr) {
        return false;
    }
    if (deletable) {
        return !service->IsSingleInstance() && EngineRightGrants(rightType);
    }
    // Every type other than kRightEdit falls to the start/stop rights, so a third service right
    // would need a case of its own.
    CRight& right = rightType == kRightEdit ? service->m_EditRights : service->m_StartStopRights;
    return right.IsAllowed(*this, RightsCheckStage::WithRequest);
}

// The reply has two parts in a fixed order, the interface table and then the services. Without a
// service manager it ends after the first.
void CRemoteControlSession::SendServices() {
    EngineContext& engine = TheEngineContext();
    SendWritten([&](CArchive& ar) {
        engine.WriteInterfaceTable(ar);
        return true;
    });
    if (CServiceManager* services = engine.GetServiceManager(); services != nullptr) {
        SendObject(*services);
    }
}

// Makes the live table match the uploaded one without destroying a service that is still running.
// With live user services A and B, and an upload holding A in the same class but not B, A stays in
// the table and is loaded in place, while B is taken out and retired.
void CRemoteControlSession::UploadServices() {
    EngineContext& engine = TheEngineContext();
    CServiceManager scratch;
    // Read before the manager is checked, so the frame has left the stream even when there is
    // nothing to update.
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    CServiceManager* services = engine.GetServiceManager();
    if (services == nullptr) {
        return;
    }
    std::vector<std::unique_ptr<CService>> removed;
    {
        std::lock_guard lock(*services);
        std::vector<std::unique_ptr<CService>> kept;
        // The names are copied first because RemoveService changes the table that would otherwise
        // be walked.
        std::vector<std::string> names;
        for (const auto& [name, element] : services->GetElements()) {
            names.push_back(name);
        }
        for (const std::string& name : names) {
            CService& live = *services->FindAs<CService>(name);
            // Absence spares a service that is not a user service, but a different class does not:
            // that one is retired like any other.
            const CObject* uploaded = scratch.Find(name);
            if (uploaded == nullptr && !live.IsUserService()) {
                kept.push_back(services->RemoveService(name));  // the engine's own: out of the merge's way
            } else if (uploaded == nullptr || &uploaded->GetRuntimeClass() != &live.GetRuntimeClass()) {
                // The merge would delete it running: it is retired instead.
                removed.push_back(services->RemoveService(name));
            }
        }
        LoadFrom(*services, payload);
        // Put back after the load, so an upload that leaves out the administration service itself
        // doesn't remove it.
        for (std::unique_ptr<CService>& service : kept) {
            services->AddService(std::move(service));
        }
    }
    for (std::unique_ptr<CService>& service : removed) {
        engine.RetireService(std::move(service));
    }
    if (engine.IsAutoSaveEnabled()) {
        services->SaveToRegistry(kServicesKey);
    }
}

void CRemoteControlSession::AddService(const CKVRCPMessage& request) {
    EngineContext& engine = TheEngineContext();
    std::unique_ptr<CObject> object = ReceiveUnknownObject(CService::RuntimeClass());
    CServiceManager* services = engine.GetServiceManager();
    if (object == nullptr || services == nullptr) {
        throw RcpRequestFailure();
    }
    // The cast relies on the class passed to ReceiveUnknownObject above.
    std::unique_ptr<CService> service(static_cast<CService*>(object.release()));
    const std::string name = service->GetName();
    std::lock_guard lock(*services);
    // AddService would replace a service of the same name; a second single-instance service is never
    // made; the passed-on request names the service by m_String1.
    const bool refused =
        name != request.m_String1 || !CService::IsValidServiceName(name) || services->Find(name) != nullptr ||
        (service->IsSingleInstance() && services->FindServiceByType(service->m_TypeId) != nullptr);
    if (refused) {
        throw RcpRequestFailure();
    }
    // Taken before the move, which empties `service`. The table owns the object from then on, and
    // the lock held to the end of the method keeps it there.
    CService& added = *service;
    services->AddService(std::move(service));
    added.OpenLogFile();
    added.StartUp();
    if (engine.IsAutoSaveEnabled()) {
        added.Save(ServiceKey(name));
    }
}

void CRemoteControlSession::DeleteService(const CKVRCPMessage& request) {
    EngineContext& engine = TheEngineContext();
    CServiceManager* services = engine.GetServiceManager();
    if (services == nullptr) {
        return;
    }
    // Taking the service out of the table first means that later look-ups by name no longer find
    // it while its sessions are being ended.
    std::unique_ptr<CService> service = services->RemoveService(request.m_String1);
    if (service == nullptr) {
        return;
    }
    engine.RetireService(std::move(service));
    if (engine.IsAutoSaveEnabled()) {
        ConfigDeleteKey(ServiceKey(request.m_String1).c_str());
    }
}

// Works in two locked steps with the frame read between them. The first learns the class, to make
// a scratch object of it; the second applies the frame. The service may be deleted or replaced in
// between, so the second step looks it up again and compares the class.
void CRemoteControlSession::ModifyService(const CKVRCPMessage& request) {
    // Cleared first, so that an early return can't leave the name of an earlier request for
    // CompleteRequest to pass on.
    m_ModifiedServiceName.clear();
    EngineContext& engine = TheEngineContext();
    CServiceManager* services = engine.GetServiceManager();
    std::unique_ptr<CObject> scratch;
    if (services != nullptr) {
        std::lock_guard lock(*services);
        if (CService* live = services->FindAs<CService>(request.m_String1); live != nullptr) {
            scratch = live->GetRuntimeClass().CreateObject();
        }
    }
    if (scratch == nullptr) {
        ReceiveFrame(m_ClientSocket);  // read and dropped, so that the stream stays in step
        return;
    }
    // Without a name of its own, the scratch service shows a name the frame holds that loading
    // would pass over as invalid (the live service would keep its own).
    static_cast<CService&>(*scratch).m_Name.clear();
    const std::vector<BYTE> payload = ReceiveParsed(*scratch);
    const std::string newName = static_cast<CService&>(*scratch).GetName();
    // The manager can't be null here, since a scratch object exists only if a service was found in
    // it.
    std::lock_guard lock(*services);
    CService* live = services->FindAs<CService>(request.m_String1);
    if (live == nullptr || &live->GetRuntimeClass() != &scratch->GetRuntimeClass()) {
        return;
    }
    // A new name renames the service, so that the name and its key never drift apart.
    const bool renamed = newName != request.m_String1;
    // Checked before the load, so a refused name leaves the live service unchanged.
    if (renamed && (!CService::IsValidServiceName(newName) || services->Find(newName) != nullptr)) {
        throw RcpRequestFailure();
    }
    LoadFrom(*live, payload);
    m_ModifiedServiceName = newName;
    if (renamed) {
        // After the load the service carries its new name but is still filed under the old one.
        // Changing "Web" to "Mail" takes it out as "Web" and adds it again, deletes the key of
        // "Web", and saves under "Mail" at the end. The object itself survives the move, so `live`
        // stays valid.
        services->AddService(services->RemoveService(request.m_String1));
        if (engine.IsAutoSaveEnabled()) {
            ConfigDeleteKey(ServiceKey(request.m_String1).c_str());
        }
    }
    live->OpenLogFile();
    if (live->m_RestartRequired != 0) {
        live->Restart();
    }
    live->Log(kLogConfigChanged, "%s", "");
    if (engine.IsAutoSaveEnabled()) {
        live->Save(ServiceKey(newName));
    }
}

// Reports no outcome; CompleteStartOrStop reads the state afterwards and tells the clients.
void CRemoteControlSession::StartOrStopService(const CKVRCPMessage& request) {
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return;
    }
    std::lock_guard lock(*services);
    CService* service = services->FindAs<CService>(request.m_String1);
    if (service == nullptr) {
        return;
    }
    if (request.m_String2 == kStopService) {
        service->Stop();
    } else if (request.m_String2 == kStartService && service->GetState() != CService::kStarted) {
        // A second listen on a running service would fail and leave it in State 2.
        service->Start();
    }
}

// Judges the request by the state the service is in now. A start that leaves it in anything but
// kStarted gets the failure suffix, and the clients are sent that actual state, not the requested
// one.
void CRemoteControlSession::CompleteStartOrStop(const CKVRCPMessage& request) {
    const bool start = request.m_String2 == kStartService;
    if (!start && request.m_String2 != kStopService) {
        return;
    }
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return;
    }
    DWORD state = 0;
    {
        std::lock_guard lock(*services);
        CService* service = services->FindAs<CService>(request.m_String1);
        if (service == nullptr) {
            return;
        }
        // Copied out so that the broadcast can follow once the lock is released.
        state = service->GetState();
        const bool tookPlace = state == (start ? CService::kStarted : CService::kStopped);
        std::string text = DescribeRequest(request);
        if (!tookPlace) {
            text += texts::kFailedSuffix;
        }
        // Replaces the plain description CompleteRequest set just before, so this must run after
        // it.
        SetDescription(FillPercentFields(texts::kRequestDescription, {text}));
    }
    TheEngineContext().Events().BroadcastEvent(kNotifyServiceState, request.m_String1,
                                               std::to_string(static_cast<int>(state)), "");
}

}  // namespace kelvane
