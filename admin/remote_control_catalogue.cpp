// The administration requests on the configuration, the accounts, the engine's rights, the locations,
// the assumptions and the web cache (codes 12, 13, 20 to 27, 40 to 42, 50, 51 and 130 to 134).
//
// Objects from the client are read whole into a scratch object of the expected class before anything
// changes; the live object is then loaded from the same bytes under its owner's lock, so that other
// threads never see it half-read and a frame that does not parse (reply 4) changes nothing.

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "admin/admin_texts.h"
#include "admin/rcp_frame_link.h"
#include "admin/remote_control_session.h"
#include "admin/scheduler.h"
#include "engine/dialer_control.h"
#include "engine/engine_context.h"
#include "engine/service_manager.h"
#include "engine/web_cache_control.h"
#include "foundation/archive.h"
#include "foundation/lockable_string_map.h"
#include "policy/engine_rights.h"
#include "policy/group.h"
#include "policy/group_member_database.h"
#include "policy/location_array.h"
#include "policy/right.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = admin_texts;

namespace {

// The engine's rights in the order in which requests 40 to 42 carry them.
constexpr std::array<DWORD, CEngineRights::kRightCount> kRightOrder = {
    kRightAccess,          kRightStartStop,       kRightEdit,       kRightUserAdd,    kRightServiceAdd,
    kRightActivityMonitor, kRightActivityControl, kRightPolicyEdit, kRightDialerEdit, kRightCacheManagement,
    kRightShutdown,        kRightScheduler};

void LoadFrom(CObject& live, const std::vector<BYTE>& payload) {
    CArchive ar(payload);
    live.Serialize(ar);
}

std::string AccountKey(const std::string& name) {
    return std::string(kUserDatabaseKey) + "\\" + name;
}

}  // namespace

bool CRemoteControlSession::ProcessConfigurationRequest(const CKVRCPMessage& request) {
    EngineContext& engine = TheEngineContext();
    switch (request.m_Code) {
        case kRequestSaveConfiguration:
            if (engine.SaveConfiguration() != ConfigurationSave::kSaved) {
                throw RcpRequestFailure();
            }
            return true;
        case kRequestReloadConfiguration:
            engine.ReloadConfiguration();
            return true;
        case kRequestSendAccounts:
            SendObject(engine.GetAccountDatabase());
            return true;
        case kRequestUploadAccounts:
            UploadAccounts();
            return true;
        case kRequestAddUser: {
            CUser scratch;
            AddAccount(request, scratch);
            return true;
        }
        case kRequestAddGroup: {
            CGroup scratch;
            AddAccount(request, scratch);
            return true;
        }
        case kRequestModifyUser: {
            CUser scratch;
            ModifyAccount(request, scratch);
            return true;
        }
        case kRequestModifyGroup: {
            CGroup scratch;
            ModifyAccount(request, scratch);
            return true;
        }
        case kRequestDeleteUser:
            engine.DeleteUser(request.m_String1);
            return true;
        case kRequestDeleteGroup:
            engine.DeleteGroup(request.m_String1);
            return true;
        case kRequestSendRights:
            SendEngineRights();
            return true;
        case kRequestUploadRights:
        case kRequestModifyRights:
            UploadEngineRights();
            return true;
        case kRequestSendAssumptions:
            SendAssumptions();
            return true;
        case kRequestModifyAssumptions:
            UploadAssumptions();
            return true;
        default:
            return false;
    }
}

// ---- Accounts ----

void CRemoteControlSession::UploadAccounts() {
    EngineContext& engine = TheEngineContext();
    CGroupMemberDatabase scratch;
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    CGroupMemberDatabase& accounts = engine.GetAccountDatabase();
    {
        std::lock_guard lock(accounts);
        LoadFrom(accounts, payload);
        // The merge deletes the accounts the upload lacks; the built-in ones cannot be deleted.
        accounts.CreateBuiltInAccounts();
    }
    if (engine.IsAutoSaveEnabled()) {
        accounts.SaveToRegistry(kUserDatabaseKey);
    }
}

void CRemoteControlSession::AddAccount(const CKVRCPMessage& request, CFilterComponent& scratch) {
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    // The passed-on request names the account by m_String1, so the two must agree.
    if (scratch.GetName() != request.m_String1) {
        throw RcpRequestFailure();
    }
    std::unique_ptr<CObject> account = scratch.GetRuntimeClass().CreateObject();
    LoadFrom(*account, payload);
    // AddAccount refuses an invalid or existing name (it never replaces) and writes the account.
    if (!TheEngineContext().GetAccountDatabase().AddAccount(
            std::unique_ptr<CFilterComponent>(static_cast<CFilterComponent*>(account.release())))) {
        throw RcpRequestFailure();
    }
    OpenAuditLogOf(request.m_String1);
}

void CRemoteControlSession::OpenAuditLogOf(const std::string& name) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    if (CUser* user = accounts.FindAs<CUser>(name); user != nullptr) {
        user->OpenAuditLog();
    }
}

void CRemoteControlSession::ModifyAccount(const CKVRCPMessage& request, CFilterComponent& scratch) {
    // Read even for an unknown account, so that the stream stays in step.
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    CObject* found = accounts.Find(request.m_String1);
    if (found == nullptr || &found->GetRuntimeClass() != &scratch.GetRuntimeClass()) {
        return;
    }
    auto& live = static_cast<CFilterComponent&>(*found);
    LoadFrom(live, payload);
    // The name is the database's key: the account keeps it whatever the frame says.
    live.SetName(request.m_String1);
    if (auto* user = dynamic_cast<CUser*>(&live); user != nullptr) {
        // Its audit settings may have changed; a file that cannot be opened is saved switched off.
        user->OpenAuditLog();
    }
    live.SaveToRegistry(AccountKey(request.m_String1));
}

// ---- The engine's rights ----

void CRemoteControlSession::SendEngineRights() {
    for (const DWORD type : kRightOrder) {
        if (CRight* right = TheEngineContext().GetEngineRight(type); right != nullptr) {
            SendObject(*right);
        }
    }
}

void CRemoteControlSession::UploadEngineRights() {
    // All twelve are read before any right changes.
    std::vector<std::vector<BYTE>> payloads;
    for (std::size_t i = 0; i < kRightOrder.size(); ++i) {
        CRight scratch;
        payloads.push_back(ReceiveParsed(scratch));
    }
    EngineContext& engine = TheEngineContext();
    for (std::size_t i = 0; i < kRightOrder.size(); ++i) {
        if (CRight* right = engine.GetEngineRight(kRightOrder[i]); right != nullptr) {
            LoadFrom(*right, payloads[i]);
            if (engine.IsAutoSaveEnabled()) {
                right->SaveToRegistry(CEngineRights::KeyOf(kRightOrder[i]));
            }
        }
    }
}

// ---- Locations and assumptions ----

void CRemoteControlSession::SendAssumptions() {
    EngineContext& engine = TheEngineContext();
    CLocationArray* locations = engine.GetLocations();
    CLockableStringMap* assumptions = engine.GetAssumptions();
    if (locations == nullptr || assumptions == nullptr) {
        return;
    }
    SendObject(*locations);
    SendObject(*assumptions);
}

void CRemoteControlSession::UploadAssumptions() {
    EngineContext& engine = TheEngineContext();
    CLocationArray scratchLocations;
    const std::vector<BYTE> locationBytes = ReceiveParsed(scratchLocations);
    CLockableStringMap scratchAssumptions;
    ReceiveParsed(scratchAssumptions);
    CLocationArray* locations = engine.GetLocations();
    CLockableStringMap* assumptions = engine.GetAssumptions();
    if (locations == nullptr || assumptions == nullptr) {
        return;
    }
    LoadFrom(*locations, locationBytes);
    {
        // The computer names become registry value names; an entry must name a user.
        CGroupMemberDatabase& accounts = engine.GetAccountDatabase();
        std::lock_guard lock(*assumptions);
        assumptions->RemoveAll();
        for (const auto& [computer, user] : scratchAssumptions.GetElements()) {
            if (CGroupMemberDatabase::IsValidAccountName(computer) &&
                accounts.FindAs<CUser>(user) != nullptr) {
                assumptions->SetAt(computer, user);
            }
        }
    }
    if (engine.IsAutoSaveEnabled()) {
        locations->SaveToRegistry(kLocationsKey);
        engine.SaveAssumptions();
    }
}

// ---- The web cache ----

bool CRemoteControlSession::ProcessCacheRequest(const CKVRCPMessage& request) {
    WebCacheControl* cache = TheWebCacheControl();
    switch (request.m_Code) {
        case kRequestSendCache:
            if (cache != nullptr) {
                SendObject(cache->AdministrationForm());
            }
            return true;
        case kRequestUpdateCache:
            UpdateCache();
            return true;
        case kRequestPurgeCache:
            if (cache != nullptr) {
                cache->StartPurge();
            }
            return true;
        case kRequestRemoveCacheEntry:
            if (cache != nullptr) {
                cache->RemoveByURL(request.m_String1);
            }
            return true;
        case kRequestRebuildCacheIndex:
            if (cache != nullptr) {
                cache->StartVerify();
            }
            return true;
        default:
            return false;
    }
}

void CRemoteControlSession::UpdateCache() {
    WebCacheControl* cache = TheWebCacheControl();
    if (cache == nullptr) {
        ReceiveFrame(m_ClientSocket);  // read and dropped, so that the stream stays in step
        return;
    }
    std::unique_ptr<CObject> scratch = cache->AdministrationForm().GetRuntimeClass().CreateObject();
    const std::vector<BYTE> payload = ReceiveParsed(*scratch);
    cache->LoadAdministrationForm(payload);
    if (TheEngineContext().IsAutoSaveEnabled()) {
        cache->SaveSettings();
    }
}

// ---- What the passed-on requests carry ----

namespace {

// The archive form of the account `name` when it is of `cls`; with `blankPassword` a user's is that
// of a copy without its password. Empty when there is no such account.
std::vector<BYTE> WriteAccount(const std::string& name, const CRuntimeClass& cls, bool blankPassword) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    CObject* found = accounts.Find(name);
    if (found == nullptr || &found->GetRuntimeClass() != &cls) {
        return {};
    }
    CArchive ar;
    found->Serialize(ar);
    if (!blankPassword) {
        return ar.GetBuffer();
    }
    CUser copy;
    LoadFrom(copy, ar.GetBuffer());
    copy.m_Password.clear();
    CArchive blank;
    copy.Serialize(blank);
    return blank.GetBuffer();
}

std::vector<BYTE> WriteService(const std::string& name, bool withClass) {
    CServiceManager* services = TheEngineContext().GetServiceManager();
    if (services == nullptr) {
        return {};
    }
    std::lock_guard lock(*services);
    CObject* service = services->Find(name);
    if (service == nullptr) {
        return {};
    }
    CArchive ar;
    if (withClass) {
        ar.WriteObject(service);
    } else {
        service->Serialize(ar);
    }
    return ar.GetBuffer();
}

std::vector<BYTE> WriteWhole(CObject& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.GetBuffer();
}

}  // namespace

bool CRemoteControlSession::SendPassedOn(const CKVRCPMessage& message) {
    EngineContext& engine = TheEngineContext();
    std::vector<std::vector<BYTE>> objects;
    switch (message.m_Code) {
        case kRequestAddUser:
        case kRequestModifyUser: {
            // Subscribing needs only ActivityMonitor, and the archive only scrambles a password.
            const bool blank = !EngineRightGrants(kRightUserAdd);
            objects.push_back(WriteAccount(message.m_String1, CUser::RuntimeClass(), blank));
            break;
        }
        case kRequestAddGroup:
        case kRequestModifyGroup:
            objects.push_back(WriteAccount(message.m_String1, CGroup::RuntimeClass(), false));
            break;
        case kRequestAddService:
            objects.push_back(WriteService(message.m_String1, true));
            break;
        case kRequestModifyService:
            // The passed-on 34 names the service as it is now in its second text.
            objects.push_back(WriteService(message.m_String2, false));
            break;
        case kRequestModifyRights:
            for (const DWORD type : kRightOrder) {
                if (CRight* right = engine.GetEngineRight(type); right != nullptr) {
                    objects.push_back(WriteWhole(*right));
                }
            }
            break;
        case kRequestUpdateCache:
            // Also event 131 of a cache over its limit: both carry the cache.
            if (TheWebCacheControl() == nullptr) {
                return true;
            }
            objects.push_back(WriteWhole(TheWebCacheControl()->AdministrationForm()));
            break;
        case kRequestUpdateScheduler:
            objects.push_back(WriteWhole(theScheduler));
            break;
        case kRequestModifyDialer:
            // As for users: subscribing needs only ActivityMonitor.
            if (TheDialerControl() == nullptr) {
                return true;
            }
            objects.push_back(
                TheDialerControl()->WriteAdministrationForm(!EngineRightGrants(kRightDialerEdit)));
            break;
        case kRequestModifyAssumptions:
            if (engine.GetLocations() == nullptr || engine.GetAssumptions() == nullptr) {
                return true;
            }
            objects.push_back(WriteWhole(*engine.GetLocations()));
            objects.push_back(WriteWhole(*engine.GetAssumptions()));
            break;
        default:
            return false;
    }
    // When the object has gone meanwhile, the notification goes too.
    if (std::any_of(objects.begin(), objects.end(), [](const auto& bytes) { return bytes.empty(); })) {
        return true;
    }
    SendMessage(message);
    for (const std::vector<BYTE>& bytes : objects) {
        SendWritten([&](CArchive& ar) {
            ar.WriteBytes(bytes.data(), bytes.size());
            return true;
        });
    }
    return true;
}

}  // namespace kelvane
