/*
 * Keeps the account map and its registry copy in step; accounts come from callers, a registry key
 * or an archive, and names are checked on each path. AddAccount and LoadFromRegistry go through
 * Enter, which binds a group to this database, while an archive load fills the map first and is
 * then filtered and bound by DropUnfitAccounts. Writers lock the database, then the groups they
 * write, then open a transaction, and commit even after a caught failure. Nested calls take the
 * same locks again, so these have to be re-entrant.
 */
#include "policy/group_member_database.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "foundation/log_format.h"
#include "platform/registry.h"
#include "policy/group.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CGroupMemberDatabase, CLockableMap, 1)

namespace {

std::string SubkeyPath(const std::string& keyPath, const std::string& name) {
    return keyPath + "\\" + name;
}

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::string Folded(std::string_view text) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), FoldCase);
    return folded;
}

bool IsAccount(const CObject& object) {
    return dynamic_cast<const CUser*>(&object) != nullptr || dynamic_cast<const CGroup*>(&object) != nullptr;
}

// A new, empty account of the kind that a registry "Type" names; null for any other type.
std::unique_ptr<CFilterComponent> AccountOfType(const std::string& type) {
    if (type == texts::kUserType) {
        return std::make_unique<CUser>();
    }
    if (type == texts::kGroupType) {
        return std::make_unique<CGroup>();
    }
    return nullptr;
}

}  // namespace

bool CGroupMemberDatabase::IsValidAccountName(std::string_view name) {
    if (name.empty() || name.size() > kMaxAccountNameLength || name == "." || name == "..") {
        return false;
    }
    // The cast comes first because char may be signed: byte 0xC3 would then be -61, fall below
    // 0x20 and be refused as a control character.
    return std::ranges::none_of(name, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

// An exact match is not a twin, so loading "Bob" over "Bob" passes while "bob" beside "Bob" is
// caught. The whole map is walked, as an exact lookup cannot find a name in another letter case.
bool CGroupMemberDatabase::HasCaseTwin(std::string_view name) const {
    return std::ranges::any_of(GetElements(), [name](const auto& entry) {
        return entry.first != name && EqualIgnoringCase(entry.first, name);
    });
}

// Checks nothing itself; callers have already tested the name. The kind is looked at before the
// move, which empties `account`.
void CGroupMemberDatabase::Enter(const std::string& name, std::unique_ptr<CFilterComponent> account) {
    if (auto* group = dynamic_cast<CGroup*>(account.get())) {
        group->m_Database = this;
    }
    SetAt(name, std::move(account));
}

bool CGroupMemberDatabase::AddAccount(std::unique_ptr<CFilterComponent> account) {
    if (account == nullptr || !IsAccount(*account) || !IsValidAccountName(account->GetName())) {
        return false;
    }
    const std::string name = account->GetName();
    // The registry form is written under the lock, so that no other thread can remove the account
    // while it is being written, nor see its key rewritten after the removal.
    std::lock_guard lock(*this);
    if (Find(name) != nullptr || HasCaseTwin(name)) {
        return false;
    }
    // Taken before the move empties the pointer; it stays valid because the map now owns the
    // object and the held lock keeps others from removing it.
    CFilterComponent& entered = *account;
    Enter(name, std::move(account));
    const std::lock_guard accountLock(entered);  // a group's lock comes before the registry store's
    RegistryTransaction transaction;
    try {
        entered.SaveToRegistry(SubkeyPath(kUserDatabaseKey, name));
    } catch (...) {
        // The account stays entered; the next save of the database writes what is missing.
    }
    transaction.Commit();
    return true;
}

bool CGroupMemberDatabase::RemoveAccount(const std::string& name) {
    std::lock_guard lock(*this);
    // Leaves the map before LockGroups runs, so a removed group is not among those locked. Its
    // place between the two lock variables means it is destroyed after the group locks are
    // released but while the database is still locked.
    std::unique_ptr<CObject> removed = RemoveKey(name);
    if (removed == nullptr) {
        return false;
    }
    const auto groupLocks = LockGroups();
    RegistryTransaction transaction;
    try {
        RemoveFromGroups(name, kUserDatabaseKey);
        ConfigDeleteKey(SubkeyPath(kUserDatabaseKey, name).c_str());
    } catch (...) {
        // What was removed so far stays removed.
    }
    transaction.Commit();
    return true;
}

// Each unique_lock holds its group until the returned vector is destroyed, so callers keep the
// result in a variable while they write. The caller's database lock stops another thread from
// collecting group locks here at the same time.
std::vector<std::unique_lock<CGroup>> CGroupMemberDatabase::LockGroups() {
    std::vector<std::unique_lock<CGroup>> locks;
    for (auto& [name, element] : GetElements()) {
        if (auto* group = dynamic_cast<CGroup*>(element.get())) {
            locks.emplace_back(*group);
        }
    }
    return locks;
}

void CGroupMemberDatabase::RemoveFromGroups(const std::string& name, const std::string& keyPath) {
    // Removed at once rather than at the groups' next membership test: a new account of the same name
    // must not inherit the memberships of the old one.
    for (auto& [groupName, element] : GetElements()) {
        auto* group = dynamic_cast<CGroup*>(element.get());
        if (group == nullptr) {
            continue;
        }
        std::lock_guard groupLock(*group);
        // Only a group that really held the name touches the registry: removing "Guest" from
        // "Users" deletes the value "Guest" below "UserDatabase\Users\Members".
        if (group->m_Members.erase(name) != 0) {
            const std::string members = SubkeyPath(SubkeyPath(keyPath, groupName), texts::kMembersSubkey);
            ConfigDeleteValue(members.c_str(), name.c_str());
        }
    }
}

void CGroupMemberDatabase::CreateBuiltInAccounts() {
    std::lock_guard lock(*this);
    // Users go in first: AddBuiltInGroup looks its members up in the map and leaves out those it
    // does not find.
    AddBuiltInUser(texts::kAdministrator, texts::kAdministratorDescription, true);
    AddBuiltInUser(texts::kGuest, texts::kGuestDescription, false);
    AddBuiltInGroup(texts::kAdministrators, texts::kAdministratorsDescription, {texts::kAdministrator});
    AddBuiltInGroup(texts::kUsers, texts::kUsersDescription, {texts::kAdministrator, texts::kGuest});
}

void CGroupMemberDatabase::AddBuiltInUser(const char* name, const char* description,
                                          bool mustChangePassword) {
    if (Find(name) != nullptr) {
        return;
    }
    auto user = std::make_unique<CUser>(name, "", "", description);
    user->m_UserMustChangePassword = mustChangePassword ? 1 : 0;
    // Still refused when a name such as "guest" is present, since Find compares exactly but
    // AddAccount also looks for case twins; the built-in user is then left out.
    AddAccount(std::move(user));
}

void CGroupMemberDatabase::AddBuiltInGroup(const char* name, const char* description,
                                           std::initializer_list<const char*> members) {
    if (Find(name) != nullptr) {
        return;
    }
    auto group = std::make_unique<CGroup>(name, description);
    for (const char* member : members) {
        if (auto* account = dynamic_cast<CFilterComponent*>(Find(member))) {
            group->AddMember(*account);
        }
    }
    AddAccount(std::move(group));
}

void CGroupMemberDatabase::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    const auto groupLocks = LockGroups();
    RegistryTransaction transaction;
    try {
        // Stale subkeys go first, then each account is written in place: with accounts A and B in
        // the map and subkeys A, B and C, only C is deleted.
        ConfigDeleteSubkeysExcept(keyPath.c_str(),
                                  [this](const std::string& name) { return GetElements().contains(name); });
        for (const auto& [name, element] : GetElements()) {
            static_cast<CFilterComponent&>(*element).SaveToRegistry(SubkeyPath(keyPath, name));
        }
    } catch (...) {
        // What was written so far is kept.
    }
    transaction.Commit();
}

void CGroupMemberDatabase::SaveCounters(const std::string& keyPath) {
    std::lock_guard lock(*this);
    // No group locks are needed here, because the loop writes users only.
    RegistryTransaction transaction;
    try {
        for (const auto& [name, element] : GetElements()) {
            if (auto* user = dynamic_cast<CUser*>(element.get())) {
                user->SaveCounters(SubkeyPath(keyPath, name));
            }
        }
    } catch (...) {
        // What was written so far is kept.
    }
    transaction.Commit();
}

void CGroupMemberDatabase::LoadFromRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    for (const std::string& subkey : ConfigSubkeyNames(keyPath.c_str())) {
        const std::string path = SubkeyPath(keyPath, subkey);
        std::unique_ptr<CFilterComponent> account =
            AccountOfType(ConfigGetString(path.c_str(), texts::kTypeValue, ""));
        if (account == nullptr) {
            continue;
        }
        // Filled before it enters the map, because the map key is the name it loads, not the
        // subkey's name, and an account with an unusable name must not become visible.
        account->LoadFromRegistry(path);
        const std::string name = account->GetName();
        if (!IsValidAccountName(name) || HasCaseTwin(name)) {
            ReportDiagnostic("The account under \"" + EscapeLogField(path) +
                             "\" has a name that is not usable or differs from another account's only "
                             "in letter case - skipped");
            continue;
        }
        Enter(name, std::move(account));
    }
}

void CGroupMemberDatabase::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    CLockableMap::Serialize(ar);
    if (ar.IsLoading()) {
        DropUnfitAccounts();
    }
}

void CGroupMemberDatabase::DropUnfitAccounts() {
    std::set<std::string> foldedNames;
    for (auto it = GetElements().begin(); it != GetElements().end();) {
        const std::string& name = it->first;
        // An account keyed by another name would answer for that name in every membership test.
        const bool fit = IsAccount(*it->second) && IsValidAccountName(name) &&
                         static_cast<const CFilterComponent&>(*it->second).GetName() == name &&
                         foldedNames.insert(Folded(name)).second;
        if (!fit) {
            ReportDiagnostic("The account \"" + EscapeLogField(name) +
                             "\" of a loaded account database is not usable - dropped");
            // Ends the life of `name`, which refers to the erased key, so the report has to come
            // first.
            it = GetElements().erase(it);
            continue;
        }
        if (auto* group = dynamic_cast<CGroup*>(it->second.get())) {
            group->m_Database = this;
        }
        ++it;
    }
}

}  // namespace kelvane
