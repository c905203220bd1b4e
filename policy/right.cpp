#include "policy/right.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "foundation/string_table.h"
#include "platform/registry.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CRight, CObject, 1)

namespace {

// The longest recipient subkey name that a load reads.
constexpr std::size_t kMaxSubkeyNameLength = 512;

constexpr DWORD kRecipientsAlone = 0;
constexpr DWORD kDefaultMayGrant = 1;
constexpr DWORD kDefaultMustGrant = 2;

// The text ids of the engine's rights: 32091 for type 0 counting up to 32101 for type 10; type 12
// has 32103, type 11 none.
constexpr UINT kFirstRightTextId = 32091;
constexpr UINT kSchedulerRightTextId = 32103;

std::string RecipientPath(const std::string& keyPath, std::size_t position) {
    return keyPath + "\\" + texts::kRecipientPrefix + std::to_string(position);
}

// Whether the session's user is an enabled account.
bool UserIsEnabled(RightsSession& session) {
    const std::string userName = session.GetUserName();
    CGroupMemberDatabase& accounts = session.GetRightsEngine().GetAccountDatabase();
    std::lock_guard lock(accounts);
    const CUser* user = accounts.FindAs<CUser>(userName);
    return user != nullptr && user->m_AccountEnabled != 0;
}

// The switch and the time of a session's access end, as one check sets them.
using AccessEnd = std::pair<bool, CDateTime>;

// A session seen by one part of a check: everything goes to the session but the access end, which is
// kept here until the check knows whose answer it returns (a recipient consulted later must not
// replace the end of the one that granted).
class AccessEndRecorder final : public RightsSession {
  public:
    explicit AccessEndRecorder(RightsSession& session) : m_Session(session) {}

    RightsEngine& GetRightsEngine() override { return m_Session.GetRightsEngine(); }
    std::string GetUserName() const override { return m_Session.GetUserName(); }
    DWORD GetLogonLevel() const override { return m_Session.GetLogonLevel(); }
    void SetLogonLevel(DWORD level) override { m_Session.SetLogonLevel(level); }
    std::string GetClientAddress() const override { return m_Session.GetClientAddress(); }
    DWORD GetMaxCredentialLevel() override { return m_Session.GetMaxCredentialLevel(); }
    void SetAccessEnd(bool set, const CDateTime& end) override { m_Recorded = AccessEnd{set, end}; }
    void GetVariable(const std::string& name, std::string& value) override {
        m_Session.GetVariable(name, value);
    }
    void GetColumn(int variable, CKVDataObject& value) override { m_Session.GetColumn(variable, value); }

    const std::optional<AccessEnd>& Recorded() const { return m_Recorded; }

  private:
    RightsSession& m_Session;
    std::optional<AccessEnd> m_Recorded;
};

void ApplyAccessEnd(RightsSession& session, const std::optional<AccessEnd>& end) {
    if (end) {
        session.SetAccessEnd(end->first, end->second);
    }
}

// When two rights must both grant, the grant lasts while both do: the earlier of their ends.
std::optional<AccessEnd> BothAccessEnds(const std::optional<AccessEnd>& a,
                                        const std::optional<AccessEnd>& b) {
    if (!a || !a->first) {
        return b && b->first ? b : a;
    }
    if (!b || !b->first) {
        return a;
    }
    return a->second <= b->second ? a : b;
}

}  // namespace

std::string EngineRightDescription(DWORD rightType) {
    if (rightType <= kRightShutdown) {
        return LoadResourceString(kFirstRightTextId + rightType);
    }
    if (rightType == kRightScheduler) {
        return LoadResourceString(kSchedulerRightTextId);
    }
    return "";
}

void CRight::SetRightType(DWORD rightType) {
    m_RightType.store(m_FixedRightType.value_or(rightType));
}

std::string CRight::GetDescription() const {
    std::lock_guard lock(m_Recipients);
    return m_Description;
}

void CRight::SetDescription(std::string description) {
    std::lock_guard lock(m_Recipients);
    m_Description = std::move(description);
}

void CRight::AddRecipient(std::unique_ptr<CRecipient> recipient) {
    std::lock_guard lock(m_Recipients);
    m_Recipients.AddTail(std::move(recipient));
}

void CRight::AddRecipientForUser(const std::string& name) {
    AddRecipient(std::make_unique<CRecipient>(name));
}

bool CRight::RemoveRecipientsFor(const std::string& name) {
    std::lock_guard lock(m_Recipients);
    return std::erase_if(m_Recipients.GetElements(), [&name](const std::unique_ptr<CObject>& element) {
               const auto& recipient = static_cast<const CRecipient&>(*element);
               return recipient.m_SpecifyUser != 0 && recipient.m_UserName == name;
           }) > 0;
}

void CRight::Serialize(CArchive& ar) {
    std::lock_guard lock(m_Recipients);
    if (ar.IsStoring()) {
        ar.WriteDWORD(GetRightType());
        ar.WriteString(m_Description);
        ar.WriteDWORD(GetIncludeDefaultRights());
        m_Recipients.Serialize(ar);
    } else {
        const DWORD rightType = ar.ReadDWORD();
        static_cast<void>(ar.ReadString());  // the engine's own text is used instead
        const DWORD mode = ar.ReadDWORD();
        SetRightType(rightType);
        SetIncludeDefaultRights(mode);
        if (std::string text = EngineRightDescription(GetRightType()); !text.empty()) {
            m_Description = std::move(text);
        }
        m_Recipients.Serialize(ar);
    }
    if (ar.HasFailed()) {
        throw *ar.GetFailure();  // the list records its failures instead of throwing them
    }
}

void CRight::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(m_Recipients);
    RegistryTransaction transaction;
    try {
        const char* path = keyPath.c_str();
        ConfigDeleteKey(path);
        ConfigSetDWORD(path, texts::kRightTypeValue, GetRightType());
        ConfigSetString(path, texts::kDescriptionValue, m_Description.c_str());
        ConfigSetDWORD(path, texts::kIncludeDefaultRightsValue, GetIncludeDefaultRights());
        std::size_t position = 0;
        for (const auto& element : m_Recipients.GetElements()) {
            static_cast<CRecipient&>(*element).SaveToRegistry(RecipientPath(keyPath, position++));
        }
    } catch (...) {
        // What was written so far is kept.
    }
    transaction.Commit();
}

void CRight::LoadFromRegistry(const std::string& keyPath) {
    std::lock_guard lock(m_Recipients);
    try {
        const char* path = keyPath.c_str();
        SetRightType(ConfigGetDWORD(path, texts::kRightTypeValue, 0));
        m_Description = ConfigGetString(path, texts::kDescriptionValue, "");
        SetIncludeDefaultRights(
            ConfigGetDWORD(path, texts::kIncludeDefaultRightsValue, kDefaultIncludeDefaultRights));
        for (const std::string& subkey :
             SubkeysInNumberOrder(keyPath, texts::kRecipientPrefix, kMaxSubkeyNameLength)) {
            auto recipient = std::make_unique<CRecipient>();
            recipient->LoadFromRegistry(keyPath + "\\" + subkey);
            m_Recipients.AddTail(std::move(recipient));
        }
    } catch (...) {
        // What was loaded so far stays.
    }
}

DWORD CRight::Deferral(RightsSession& session, bool mayDefer, CRight*& defaultRight) {
    defaultRight = nullptr;
    const DWORD mode = mayDefer ? GetIncludeDefaultRights() : kRecipientsAlone;
    const DWORD rightType = GetRightType();
    if ((mode != kDefaultMayGrant && mode != kDefaultMustGrant) || rightType > kRightEdit) {
        return mode;
    }
    CRight* found = session.GetRightsEngine().GetDefaultRight(rightType);
    if (found == nullptr) {
        return mode;
    }
    found->SetIncludeDefaultRights(kRecipientsAlone);
    if (found == this) {
        return kRecipientsAlone;  // the default right itself: its recipients decide
    }
    defaultRight = found;
    return mode;
}

DWORD CRight::GetRequiredSecurityLevel(RightsSession& session, RightsCheckStage stage) {
    try {
        return RequiredLevel(session, stage, true);
    } catch (...) {
        return kSecurityRefused;
    }
}

DWORD CRight::RequiredLevel(RightsSession& session, RightsCheckStage stage, bool mayDefer) {
    CRight* defaultRight = nullptr;
    const DWORD mode = Deferral(session, mayDefer, defaultRight);
    // The session keeps the access end of the answer returned; on a tie, the default right's, asked
    // first.
    AccessEndRecorder fromDefault(session);
    DWORD defaultLevel = kSecurityRefused;
    if (mode == kDefaultMayGrant && defaultRight != nullptr) {
        defaultLevel = defaultRight->RequiredLevel(fromDefault, stage, false);
        if (defaultLevel == kSecurityNone) {
            ApplyAccessEnd(session, fromDefault.Recorded());
            return kSecurityNone;
        }
    }
    if (mode == kDefaultMustGrant && defaultRight != nullptr) {
        defaultLevel = defaultRight->RequiredLevel(fromDefault, stage, false);
        if (defaultLevel >= kSecurityRefused) {
            ApplyAccessEnd(session, fromDefault.Recorded());
            return kSecurityRefused;
        }
    }
    AccessEndRecorder fromOwn(session);
    const DWORD own = LowestRecipientLevel(fromOwn, stage);
    switch (mode) {
        case kRecipientsAlone:
        case kDefaultMayGrant:
            ApplyAccessEnd(session, own < defaultLevel ? fromOwn.Recorded() : fromDefault.Recorded());
            return std::min(defaultLevel, own);
        case kDefaultMustGrant:
            ApplyAccessEnd(session, defaultRight != nullptr
                                        ? BothAccessEnds(fromDefault.Recorded(), fromOwn.Recorded())
                                        : fromOwn.Recorded());
            return std::max(defaultLevel, own);
        default:
            ApplyAccessEnd(session, fromOwn.Recorded());
            return own;
    }
}

DWORD CRight::LowestRecipientLevel(RightsSession& session, RightsCheckStage stage) {
    // The access end of the first recipient that gives the lowest answer; later ones do not replace it.
    DWORD lowest = kSecurityRefused;
    std::optional<AccessEnd> kept;
    try {
        std::lock_guard lock(m_Recipients);
        for (const auto& element : m_Recipients.GetElements()) {
            AccessEndRecorder recorder(session);
            const DWORD level = static_cast<CRecipient&>(*element).GetRequiredSecurityLevel(recorder, stage);
            if (level < lowest) {
                lowest = level;
                kept = recorder.Recorded();
            }
            if (lowest == kSecurityNone) {
                break;
            }
        }
    } catch (...) {
        // The walk ends with the level found so far.
    }
    ApplyAccessEnd(session, kept);
    return lowest;
}

bool CRight::IsAllowed(RightsSession& session, RightsCheckStage stage) {
    try {
        return Allowed(session, stage, true);
    } catch (...) {
        return false;
    }
}

bool CRight::Allowed(RightsSession& session, RightsCheckStage stage, bool mayDefer) {
    // The account database's lock is released before the recipients are walked: the walk takes the
    // recipient list's lock, which comes first.
    if (!UserIsEnabled(session)) {
        return false;
    }
    CRight* defaultRight = nullptr;
    const DWORD mode = Deferral(session, mayDefer, defaultRight);
    if (mode == kDefaultMayGrant && defaultRight != nullptr && defaultRight->Allowed(session, stage, false)) {
        return true;
    }
    if (mode == kDefaultMustGrant && defaultRight != nullptr &&
        !defaultRight->Allowed(session, stage, false)) {
        return false;
    }
    return SomeRecipientMatches(session, stage);
}

bool CRight::SomeRecipientMatches(RightsSession& session, RightsCheckStage stage) {
    try {
        std::lock_guard lock(m_Recipients);
        return std::ranges::any_of(m_Recipients.GetElements(), [&](const auto& element) {
            return static_cast<CRecipient&>(*element).Matches(session, stage);
        });
    } catch (...) {
        return false;
    }
}

}  // namespace kelvane
