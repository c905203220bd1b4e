/*
 * Decides whether one grantee's conditions admit a session, and stores those conditions in archive
 * and registry form. Two checks run over the same conditions: RequiredLevel answers which logon
 * level would be enough and may ask for new credentials, while Grants answers yes or no at the
 * present level. Their public wrappers turn an exception into a refusal. Ban and request filters
 * take part only once the request is known, so an answer from an earlier stage is provisional. The
 * session's access end is set only after every tested condition has passed.
 */
#include "policy/recipient.h"

#include <algorithm>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/time_helpers.h"
#include "platform/registry.h"
#include "policy/group_member_database.h"
#include "policy/ip_filter.h"
#include "policy/pattern_list.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CRecipient, CObject, 1)

namespace {

std::string Subkey(const std::string& keyPath, const char* name) {
    return keyPath + "\\" + name;
}

bool AnyPatternMatches(const std::vector<std::string>& patterns, const std::string& address) {
    return std::ranges::any_of(
        patterns, [&address](const std::string& pattern) { return AddressMatchesPattern(address, pattern); });
}

CDateTime Now() {
    return CDateTime(CurrentTimeAsDate());
}

}  // namespace

// With SpecifyUser left at 0 the name is only a label: neither check looks "Everyone" up among the
// accounts.
CRecipient::CRecipient() : m_UserName(texts::kEveryone), m_Description(texts::kUnrestrictedRights) {}

CRecipient::CRecipient(std::string userName)
    : m_UserName(std::move(userName)), m_Description(texts::kUnrestrictedRights), m_SpecifyUser(1) {}

// Both branches must list the fields in the same order, because the archive holds no names to
// match them by. The three filters follow in either direction and pick load or store themselves.
void CRecipient::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(m_UserName);
        ar.WriteString(m_Description);
        for (const DWORD value : {m_SpecifyUser, m_SpecifyLocation, m_SpecifyTime, m_SpecifyBan,
                                  m_SpecifyRequest, m_MinimumSecurityLevel}) {
            ar.WriteDWORD(value);
        }
        StorePatternList(ar, m_IncludedLocations);
        StorePatternList(ar, m_ExcludedLocations);
    } else {
        m_UserName = ar.ReadString();
        m_Description = ar.ReadString();
        for (DWORD* value : {&m_SpecifyUser, &m_SpecifyLocation, &m_SpecifyTime, &m_SpecifyBan,
                             &m_SpecifyRequest, &m_MinimumSecurityLevel}) {
            *value = ar.ReadDWORD();
        }
        m_IncludedLocations = LoadPatternList(ar);
        m_ExcludedLocations = LoadPatternList(ar);
    }
    m_TimeFilter.Serialize(ar);
    m_BanFilter.Serialize(ar);
    m_RequestFilter.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();  // the collection records its failures instead of throwing them
    }
}

// The pattern lists clear their own subkeys, but the values and other subkeys here are written
// without first deleting the recipient's key.
void CRecipient::SaveToRegistry(const std::string& keyPath) {
    try {
        const char* path = keyPath.c_str();
        ConfigSetString(path, texts::kUserNameValue, m_UserName.c_str());
        ConfigSetString(path, texts::kDescriptionValue, m_Description.c_str());
        ConfigSetDWORD(path, texts::kSpecifyUserValue, m_SpecifyUser);
        ConfigSetDWORD(path, texts::kSpecifyLocationValue, m_SpecifyLocation);
        ConfigSetDWORD(path, texts::kSpecifyTimeValue, m_SpecifyTime);
        ConfigSetDWORD(path, texts::kSpecifyBanValue, m_SpecifyBan);
        ConfigSetDWORD(path, texts::kSpecifyRequestValue, m_SpecifyRequest);
        ConfigSetDWORD(path, texts::kMinimumSecurityLevelValue, m_MinimumSecurityLevel);
        SavePatternList(Subkey(keyPath, texts::kIncludedLocationsSubkey), m_IncludedLocations);
        SavePatternList(Subkey(keyPath, texts::kExcludedLocationsSubkey), m_ExcludedLocations);
        m_TimeFilter.SaveToRegistry(Subkey(keyPath, texts::kTimeFilterSubkey));
        m_BanFilter.SaveToRegistry(Subkey(keyPath, texts::kBanFilterSubkey));
        m_RequestFilter.SaveToRegistry(Subkey(keyPath, texts::kRequestFilterSubkey));
    } catch (...) {
        // What was written so far is kept.
    }
}

// A missing flag loads as 0, which switches its condition off. If a read throws, the members after
// it keep the values they had before the call.
void CRecipient::LoadFromRegistry(const std::string& keyPath) {
    try {
        const char* path = keyPath.c_str();
        m_UserName = ConfigGetString(path, texts::kUserNameValue, "");
        m_Description = ConfigGetString(path, texts::kDescriptionValue, "");
        m_SpecifyUser = ConfigGetDWORD(path, texts::kSpecifyUserValue, 0);
        m_SpecifyLocation = ConfigGetDWORD(path, texts::kSpecifyLocationValue, 0);
        m_SpecifyTime = ConfigGetDWORD(path, texts::kSpecifyTimeValue, 0);
        m_SpecifyBan = ConfigGetDWORD(path, texts::kSpecifyBanValue, 0);
        m_SpecifyRequest = ConfigGetDWORD(path, texts::kSpecifyRequestValue, 0);
        m_MinimumSecurityLevel = ConfigGetDWORD(path, texts::kMinimumSecurityLevelValue, 0);
        m_IncludedLocations = LoadPatternList(Subkey(keyPath, texts::kIncludedLocationsSubkey));
        m_ExcludedLocations = LoadPatternList(Subkey(keyPath, texts::kExcludedLocationsSubkey));
        m_TimeFilter.LoadFromRegistry(Subkey(keyPath, texts::kTimeFilterSubkey));
        m_BanFilter.LoadFromRegistry(Subkey(keyPath, texts::kBanFilterSubkey));
        m_RequestFilter.LoadFromRegistry(Subkey(keyPath, texts::kRequestFilterSubkey));
    } catch (...) {
        // What was loaded so far stays.
    }
}

// Works out whether the session's user qualifies and, if not, whether another logon could help.
// Returning credentialsNeeded makes RequiredLevel demand at least one level more than logonLevel.
CRecipient::UserTest CRecipient::TestUser(RightsSession& session) {
    UserTest test;
    test.logonLevel = session.GetLogonLevel();
    // Read before the database is locked, because a session call may take the machine's lock,
    // which has to come first.
    const std::string userName = session.GetUserName();
    bool fails = false;
    {
        CGroupMemberDatabase& accounts = session.GetRightsEngine().GetAccountDatabase();
        std::lock_guard lock(accounts);
        const CUser* user = accounts.FindAs<CUser>(userName);
        // An unknown or disabled account fails even without SpecifyUser, but only as a failed test
        // that new credentials may cure.
        fails = user == nullptr || user->m_AccountEnabled == 0;
        if (m_SpecifyUser != 0) {
            // The grantee may be a user or a group; both answer IsMember through the common base.
            // The pointer is used only under the database's lock.
            auto* grantee = dynamic_cast<CFilterComponent*>(accounts.Find(m_UserName));
            if (grantee == nullptr) {
                test.refused = true;  // a recipient whose account is gone grants nothing
                return test;
            }
            fails = fails || !grantee->IsMember(userName);
        }
    }
    if (!fails) {
        return test;
    }
    // The credential retry asks the session, so it runs outside the account database's lock: a
    // session may take its machine's lock, which comes before the database.
    const DWORD top = session.GetMaxCredentialLevel();
    // At level 0 with a top of 2, for example, a failing user is asked for level 1 or more instead
    // of being refused.
    if (test.logonLevel < top) {
        test.credentialsNeeded = true;  // the user may still log on as somebody else
    } else if (test.logonLevel == kSecurityPassword && top == kSecurityPassword) {
        test.credentialsNeeded = true;  // the user must log on again
        // The user is already at the highest level on offer, so only starting over can bring in
        // another name. Dropping to 0 makes the demanded level 1. The drop precedes the address,
        // time and request tests and stays in force even if one of those refuses.
        test.logonLevel = kSecurityNone;
        session.SetLogonLevel(kSecurityNone);
    } else {
        test.refused = true;
    }
    return test;
}

// Exclusion wins when an address is on both lists. An empty included list matches no address, so
// the condition then fails for every client.
bool CRecipient::AddressPasses(const std::string& address) const {
    return AnyPatternMatches(m_IncludedLocations, address) &&
           !AnyPatternMatches(m_ExcludedLocations, address);
}

DWORD CRecipient::GetRequiredSecurityLevel(RightsSession& session, RightsCheckStage stage) {
    try {
        // The stored minimum is an unchecked 32-bit number; a value of 7 is answered as 3, the
        // refusal level.
        return std::min(RequiredLevel(session, stage), kSecurityRefused);
    } catch (...) {
        return kSecurityRefused;
    }
}

// The user test comes first, and each later condition can only refuse. Once all have passed, the
// result is the highest of the request filters' level, the recipient's minimum and the credential
// retry's level.
DWORD CRecipient::RequiredLevel(RightsSession& session, RightsCheckStage stage) {
    const UserTest user = TestUser(session);
    if (user.refused) {
        return kSecurityRefused;
    }
    if (m_SpecifyLocation != 0 && !AddressPasses(session.GetClientAddress())) {
        return kSecurityRefused;
    }
    if (m_SpecifyTime != 0 && !m_TimeFilter.Matches(Now())) {
        return kSecurityRefused;
    }
    const bool requestKnown = stage == RightsCheckStage::WithRequest;
    // Before the request is known a ban cannot be judged, so it is passed over here and applies on
    // the later check.
    if (m_SpecifyBan != 0 && requestKnown && m_BanFilter.Matches(session, false)) {
        return kSecurityRefused;
    }
    DWORD requestLevel = kSecurityNone;
    if (m_SpecifyRequest != 0 && requestKnown) {
        requestLevel = m_RequestFilter.GetRequiredSecurityLevel(session);
        // Refusing here leaves the session's access end untouched.
        if (requestLevel >= kSecurityRefused) {
            return kSecurityRefused;
        }
    }
    if (m_SpecifyTime != 0) {
        session.SetAccessEnd(true, m_TimeFilter.GetAccessEnd());
    } else {
        // Clears an access end that an earlier check may have set on the session; the time passed
        // along is only a filler beside the false flag.
        session.SetAccessEnd(false, Now());
    }
    DWORD level = std::max(requestLevel, m_MinimumSecurityLevel);
    if (user.credentialsNeeded) {
        // With a minimum of 2 and a failed user at level 0, the answer is max(2, 1) = 2. With a
        // minimum of 0 it is 1.
        level = std::max(level, user.logonLevel + 1);
    }
    return level;
}

bool CRecipient::Matches(RightsSession& session, RightsCheckStage stage) {
    try {
        return Grants(session, stage);
    } catch (...) {
        return false;
    }
}

// Unlike RequiredLevel, this never changes the logon level and never asks for credentials: a level
// below the minimum is simply a no.
bool CRecipient::Grants(RightsSession& session, RightsCheckStage stage) {
    if (session.GetLogonLevel() < m_MinimumSecurityLevel) {
        return false;
    }
    if (m_SpecifyUser != 0) {
        const std::string userName = session.GetUserName();
        CGroupMemberDatabase& accounts = session.GetRightsEngine().GetAccountDatabase();
        // Held only for the account lookup and the membership test, and released before the
        // session is asked for its address or the filters run.
        std::lock_guard lock(accounts);
        auto* grantee = dynamic_cast<CFilterComponent*>(accounts.Find(m_UserName));
        if (grantee == nullptr || !grantee->IsMember(userName)) {
            return false;
        }
    }
    if (m_SpecifyLocation != 0 && !AddressPasses(session.GetClientAddress())) {
        return false;
    }
    if (m_SpecifyTime != 0 && !m_TimeFilter.Matches(Now())) {
        return false;
    }
    const bool requestKnown = stage == RightsCheckStage::WithRequest;
    if (m_SpecifyBan != 0 && requestKnown && m_BanFilter.Matches(session, false)) {
        return false;
    }
    // Here the request filters give yes or no at the present level, where RequiredLevel asks them
    // for a level.
    if (m_SpecifyRequest != 0 && requestKnown && !m_RequestFilter.Matches(session)) {
        return false;
    }
    if (m_SpecifyTime != 0) {
        // Without a time condition the access end stays as it was, whereas RequiredLevel clears
        // it.
        session.SetAccessEnd(true, m_TimeFilter.GetAccessEnd());
    }
    return true;
}

}  // namespace kelvane
