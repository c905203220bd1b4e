// The requests of an administration client: which right guards each, their texts, what they do and
// what follows them.

#include <algorithm>
#include <charconv>
#include <mutex>

#include "admin/admin_texts.h"
#include "admin/remote_control_session.h"
#include "engine/engine_context.h"
#include "engine/machine.h"
#include "engine/machine_map.h"
#include "foundation/archive.h"
#include "foundation/format.h"
#include "foundation/string_table.h"
#include "foundation/text_helpers.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/right.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = admin_texts;

namespace {

// How a request is guarded.
enum class Guard {
    kAlways,
    // The engine right of the row grants.
    kEngineRight,
    // One of the rights that change the configuration grants.
    kConfigurationRight,
    // The request names the session's own user and that user's current password.
    kOwnPassword,
    // The engine right of the row grants, and m_String1 is no built-in account the code may not delete.
    kUnprotectedAccount,
    // The service m_String1 exists and is not single-instance, and the engine right of the row grants.
    kDeletableService,
    // The service m_String1 exists and its own right of the row's type grants.
    kServiceRight,
    // The client's address is one of the gateway's own, and a right that changes the configuration
    // grants.
    kOwnAddressConfigurationRight,
};

struct RequestRule {
    WORD code;
    Guard guard;
    DWORD right;
    // Carried out by this engine; the others are refused whatever the rights.
    bool served;
};

// Reloading the configuration, stopping the DHCP and DNS services and diverting the logs change the
// configuration as much as any editor does, so none of them is open to every user.
constexpr RequestRule kRequestRules[] = {
    {10, Guard::kAlways, 0, true},
    {12, Guard::kConfigurationRight, 0, true},
    {13, Guard::kEngineRight, kRightPolicyEdit, true},
    {20, Guard::kEngineRight, kRightUserAdd, true},
    {21, Guard::kEngineRight, kRightUserAdd, true},
    {22, Guard::kEngineRight, kRightUserAdd, true},
    {23, Guard::kUnprotectedAccount, kRightUserAdd, true},
    {24, Guard::kEngineRight, kRightUserAdd, true},
    {25, Guard::kEngineRight, kRightUserAdd, true},
    {26, Guard::kUnprotectedAccount, kRightUserAdd, true},
    {27, Guard::kEngineRight, kRightUserAdd, true},
    {30, Guard::kEngineRight, kRightServiceAdd, true},
    {31, Guard::kEngineRight, kRightServiceAdd, true},
    {32, Guard::kEngineRight, kRightServiceAdd, true},
    {33, Guard::kDeletableService, kRightServiceAdd, true},
    {34, Guard::kServiceRight, kRightEdit, true},
    {35, Guard::kServiceRight, kRightStartStop, true},
    {40, Guard::kEngineRight, kRightPolicyEdit, true},
    {41, Guard::kEngineRight, kRightPolicyEdit, true},
    {42, Guard::kEngineRight, kRightPolicyEdit, true},
    {50, Guard::kEngineRight, kRightUserAdd, true},
    {51, Guard::kEngineRight, kRightUserAdd, true},
    {60, Guard::kEngineRight, kRightDialerEdit, true},
    {61, Guard::kEngineRight, kRightDialerEdit, true},
    {62, Guard::kEngineRight, kRightDialerEdit, true},
    {63, Guard::kEngineRight, kRightDialerEdit, true},
    {70, Guard::kEngineRight, kRightActivityMonitor, true},
    {73, Guard::kEngineRight, kRightActivityControl, true},
    {76, Guard::kEngineRight, kRightActivityControl, true},
    {80, Guard::kEngineRight, kRightActivityMonitor, true},
    {81, Guard::kEngineRight, kRightActivityMonitor, true},
    {82, Guard::kEngineRight, kRightActivityMonitor, true},
    {83, Guard::kEngineRight, kRightActivityMonitor, true},
    {84, Guard::kEngineRight, kRightActivityMonitor, true},
    {90, Guard::kAlways, 0, true},
    {91, Guard::kAlways, 0, true},
    {100, Guard::kAlways, 0, true},
    {101, Guard::kAlways, 0, true},
    {102, Guard::kAlways, 0, true},
    {103, Guard::kAlways, 0, true},
    {104, Guard::kAlways, 0, true},
    {110, Guard::kAlways, 0, true},
    {111, Guard::kAlways, 0, true},
    {120, Guard::kOwnPassword, 0, true},
    {130, Guard::kEngineRight, kRightCacheManagement, true},
    {131, Guard::kEngineRight, kRightCacheManagement, true},
    {132, Guard::kEngineRight, kRightCacheManagement, true},
    {133, Guard::kEngineRight, kRightCacheManagement, true},
    {134, Guard::kEngineRight, kRightCacheManagement, true},
    {140, Guard::kEngineRight, kRightShutdown, true},
    {150, Guard::kEngineRight, kRightScheduler, true},
    {151, Guard::kEngineRight, kRightScheduler, true},
    {152, Guard::kEngineRight, kRightScheduler, true},
    {160, Guard::kOwnAddressConfigurationRight, 0, true},
    {161, Guard::kOwnAddressConfigurationRight, 0, true},
    {170, Guard::kAlways, 0, true},
    {171, Guard::kEngineRight, kRightServiceAdd, true},
};

// The built-in accounts that requests 23 and 26 may not delete.
bool IsProtectedAccount(WORD code, const std::string& name) {
    if (code == kRequestDeleteUser) {
        return name == policy_texts::kAdministrator || name == policy_texts::kGuest;
    }
    return name == policy_texts::kAdministrators || name == policy_texts::kUsers;
}

constexpr DWORD kConfigurationRights[] = {kRightUserAdd,    kRightServiceAdd,      kRightPolicyEdit,
                                          kRightDialerEdit, kRightCacheManagement, kRightScheduler};

const RequestRule* FindRule(WORD code) {
    const auto found = std::find_if(std::begin(kRequestRules), std::end(kRequestRules),
                                    [code](const RequestRule& rule) { return rule.code == code; });
    return found != std::end(kRequestRules) ? found : nullptr;
}

// The string-table text of each request code (35 and 63 choose by their second text).
struct RequestText {
    WORD code;
    UINT id;
};

constexpr RequestText kRequestTexts[] = {
    {10, 32125},  {11, 32126},  {12, 32127},  {13, 32128},  {20, 32130},  {21, 32131},  {22, 32132},
    {23, 32133},  {24, 32134},  {25, 32135},  {26, 32136},  {27, 32137},  {30, 32141},  {31, 32142},
    {32, 32143},  {33, 32144},  {34, 32145},  {40, 32148},  {41, 32149},  {42, 32150},  {50, 32151},
    {51, 32152},  {60, 32153},  {61, 32154},  {62, 32155},  {70, 32138},  {73, 32139},  {76, 32140},
    {80, 32158},  {81, 32159},  {82, 32160},  {83, 32161},  {84, 32162},  {91, 32163},  {120, 32164},
    {130, 32165}, {131, 32166}, {132, 32167}, {133, 32168}, {134, 32169}, {140, 32170}, {150, 32171},
    {151, 32172}, {152, 32173}, {160, 32174}, {161, 32175}, {170, 32176}, {171, 32177},
};
constexpr WORD kRequestServiceStartStop = 35;
constexpr UINT kStopServiceText = 32146;
constexpr UINT kStartServiceText = 32147;
constexpr WORD kRequestDialHangUp = 63;
constexpr UINT kHangUpText = 32157;
constexpr UINT kDialText = 32156;
constexpr WORD kFirstRegistration = 80;
constexpr WORD kLastRegistration = 84;
constexpr DWORD kEndByAdministrator = 2;

// The requests whose change every subscribed client is told of.
// 41 changes the same rights as 42 but passes nothing on; so does 61 with the dial-up manager of 62.
constexpr WORD kPassedOnRequests[] = {22, 23, 24, 25, 26, 27, 32, 33, 34, 42, 51, 62, 131, 151};

// The text of `id` when `choice` is "0" or "1".
UINT ChooseByNumber(const std::string& choice, UINT whenZero, UINT whenOne) {
    DWORD number = 0;
    const auto [end, error] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
    if (error != std::errc() || end != choice.data() + choice.size() || number > 1) {
        return 0;
    }
    return number == 0 ? whenZero : whenOne;
}

}  // namespace

bool CRemoteControlSession::ParseSessionId(const std::string& text, DWORD& id) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// ---- Rights ----

bool CRemoteControlSession::EngineRightGrants(DWORD rightType) {
    CRight* right = TheEngineContext().GetEngineRight(rightType);
    return right != nullptr && right->IsAllowed(*this, RightsCheckStage::WithRequest);
}

bool CRemoteControlSession::IsPasswordChangeAllowed(const CKVRCPMessage& request) {
    if (request.m_String1 != m_UserName || request.m_String3.empty()) {
        return false;  // an empty new password would undo what the first log-on is for
    }
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    const CUser* user = accounts.FindAs<CUser>(m_UserName);
    return user != nullptr && EqualInConstantTime(request.m_String2, user->m_Password);
}

bool CRemoteControlSession::IsRequestAllowed(const CKVRCPMessage& request) {
    {
        CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
        std::lock_guard lock(accounts);
        const CUser* user = accounts.FindAs<CUser>(m_UserName);
        if (user == nullptr || user->m_AccountEnabled == 0) {
            return false;
        }
    }
    if (!IsLoggedIn() && request.m_Code != kRequestChangePassword) {
        return false;
    }
    const RequestRule* rule = FindRule(request.m_Code);
    if (rule == nullptr || !rule->served) {
        return false;
    }
    switch (rule->guard) {
        case Guard::kAlways:
            return true;
        case Guard::kEngineRight:
            return EngineRightGrants(rule->right);
        case Guard::kConfigurationRight:
            return std::any_of(std::begin(kConfigurationRights), std::end(kConfigurationRights),
                               [this](DWORD right) { return EngineRightGrants(right); });
        case Guard::kOwnPassword:
            return IsPasswordChangeAllowed(request);
        case Guard::kUnprotectedAccount:
            return !IsProtectedAccount(request.m_Code, request.m_String1) && EngineRightGrants(rule->right);
        case Guard::kDeletableService:
            return ServiceRightGrants(request.m_String1, rule->right, true);
        case Guard::kServiceRight:
            return ServiceRightGrants(request.m_String1, rule->right, false);
        case Guard::kOwnAddressConfigurationRight:
            return TheEngineContext().IsOwnAddress(m_ClientAddress) &&
                   std::any_of(std::begin(kConfigurationRights), std::end(kConfigurationRights),
                               [this](DWORD right) { return EngineRightGrants(right); });
    }
    return false;
}

// ---- Texts ----

std::string CRemoteControlSession::DescribeRequest(const CKVRCPMessage& request) const {
    UINT id = 0;
    if (request.m_Code == kRequestServiceStartStop) {
        id = ChooseByNumber(request.m_String2, kStopServiceText, kStartServiceText);
    } else if (request.m_Code == kRequestDialHangUp) {
        id = ChooseByNumber(request.m_String2, kHangUpText, kDialText);
    } else {
        const auto found =
            std::find_if(std::begin(kRequestTexts), std::end(kRequestTexts),
                         [&](const RequestText& entry) { return entry.code == request.m_Code; });
        id = found != std::end(kRequestTexts) ? found->id : 0;
    }
    if (id == 0) {
        return "";
    }
    const std::string format = LoadResourceString(id);
    if (request.m_Code == kRequestEndSession) {
        return FillPercentFields(format, {request.m_String2, request.m_String1});
    }
    return FillPercentFields(format, {request.m_String1});
}

// ---- Carrying out ----

bool CRemoteControlSession::EndsThisSession(const CKVRCPMessage& request) const {
    if (request.m_Code == kRequestEndMachine) {
        return request.m_String1 == m_ClientAddress;
    }
    DWORD id = 0;
    return request.m_Code == kRequestEndSession && ParseSessionId(request.m_String2, id) && id == m_Id;
}

void CRemoteControlSession::ProcessIncomingMessage(const CKVRCPMessage& request) {
    if (ProcessConfigurationRequest(request) || ProcessServiceRequest(request) ||
        ProcessCacheRequest(request) || ProcessSchedulerRequest(request) || ProcessDialUpRequest(request) ||
        ProcessHistoryRequest(request)) {
        return;
    }
    EngineContext& engine = TheEngineContext();
    const WORD code = request.m_Code;
    if (code >= kFirstRegistration && code <= kLastRegistration) {
        // Every registration subscribes to every event; the kind in its text is not used.
        engine.Events().AddEventSink(this);
        return;
    }
    switch (code) {
        case kRequestSystemInfo:
            SendSystemInfo();
            return;
        case kRequestActivity:
            QueueActivity();
            return;
        case kRequestEndMachine:
            engine.RemoveMachine(request.m_String1);
            return;
        case kRequestEndSession: {
            DWORD id = 0;
            if (ParseSessionId(request.m_String2, id)) {
                engine.EndMachineSession(request.m_String1, id, kEndByAdministrator);
            }
            return;
        }
        case kRequestSendMessage:
            engine.Events().SendEventToMachine(request.m_String1, kRequestSendMessage, m_ClientAddress,
                                               m_UserName, request.m_String2);
            return;
        case kRequestNotifyMachine:
            engine.Events().SendEventToMachine(request.m_String1, kNotifyOtherClient, m_ClientAddress,
                                               m_UserName, "");
            return;
        case kRequestChangePassword:
            ChangePassword(request);
            return;
        default:
            return;  // accepted, nothing to do (90, 101 to 104, 110, 111, 140)
    }
}

void CRemoteControlSession::QueueActivity() {
    CMachineMap* machines = TheEngineContext().GetMachines();
    if (machines == nullptr) {
        return;
    }
    std::lock_guard tableLock(*machines);
    for (const auto& [address, element] : machines->GetElements()) {
        auto& machine = static_cast<CMachine&>(*element);
        QueueMessage(kNotifyMachineAdded, address, machine.GetUserName(),
                     std::to_string(machine.GetLogonLevel()));
        std::lock_guard machineLock(machine);
        for (const DWORD id : machine.GetSessionIds()) {
            if (const CSession* session = machine.FindSession(id); session != nullptr) {
                QueueMessage(kNotifySessionAdded, address, std::to_string(id), session->GetDescription());
            }
        }
    }
}

void CRemoteControlSession::SendSystemInfo() {
    SendWritten([](CArchive& ar) {
        TheEngineContext().WriteSystemInfo(ar);
        return true;
    });
}

void CRemoteControlSession::ChangePassword(const CKVRCPMessage& request) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    CUser* user = accounts.FindAs<CUser>(request.m_String1);
    if (user == nullptr) {
        return;
    }
    if (user->m_UserCannotChangePassword != 0) {
        QueueMessage(kNotifyAdministrator, texts::kPasswordChangeDeniedCaption,
                     texts::kPasswordChangeDeniedText, "");
        return;
    }
    if (!EqualInConstantTime(request.m_String2, user->m_Password)) {
        QueueMessage(kNotifyAdministrator, texts::kInvalidPasswordCaption, texts::kInvalidPasswordText, "");
        return;
    }
    user->m_Password = request.m_String3;
    if (user->m_UserMustChangePassword != 0) {
        QueueMessage(kNotifyLoggedIn, "", "", "");
        user->m_UserMustChangePassword = 0;
    }
    user->SaveToRegistry(std::string(kUserDatabaseKey) + "\\" + user->GetName());
}

void CRemoteControlSession::CompleteRequest(const CKVRCPMessage& request) {
    const std::string text = DescribeRequest(request);
    SetDescription(FillPercentFields(texts::kRequestDescription, {text}));
    if (request.m_Code == kRequestStartStopService) {
        CompleteStartOrStop(request);
    }
    if (std::find(std::begin(kPassedOnRequests), std::end(kPassedOnRequests), request.m_Code) !=
        std::end(kPassedOnRequests)) {
        EngineEventMessage passedOn{request.m_Code, request.m_String1, request.m_String2, request.m_String3};
        if (request.m_Code == kRequestModifyService) {
            // The service's name now, so that the other clients find the object of a renamed one.
            passedOn.s2 = m_ModifiedServiceName.empty() ? request.m_String1 : m_ModifiedServiceName;
        }
        TheEngineContext().Events().BroadcastMessage(passedOn);
    }
    if (request.m_Code == kRequestShutdown) {
        // This session ends first, on its own thread, so that the stop never waits for it or races
        // its end. Then the process's own stop path, as a stop signal: the engine stops on the
        // dispatcher's thread, so no session thread waits for its own end.
        Terminate(kEndNormal);
        TheEngineContext().RequestStop();
    }
}

}  // namespace kelvane
