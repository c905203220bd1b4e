/*
 * Keeps a group's members as names marked user or group, and resolves them in the account database
 * only when membership is asked. IsMember drives the walk through nested groups, and CheckMembers
 * handles one group at a time, dropping names that no longer resolve and queueing groups not yet
 * seen. AddMember uses the same walk to refuse cycles. Where both locks are needed, the database's
 * is taken before a group's.
 */
#include "policy/group.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CGroup, CFilterComponent, 1)

namespace {

// Both marks are written to archives and to the registry, so changing their values would make
// stored members read back as the wrong kind.
constexpr DWORD kGroupMark = 1;
constexpr DWORD kUserMark = 0;
// The longest member name read from the registry.
constexpr std::size_t kMaxMemberNameLength = 512;
// The smallest archive form of one member: an empty name and the mark.
constexpr std::size_t kMinMemberBytes = 1 + 4;

std::string MembersPath(const std::string& keyPath) {
    return keyPath + "\\" + texts::kMembersSubkey;
}

// A REG_DWORD's data, zero-extended when shorter.
DWORD MarkFromData(const std::vector<BYTE>& data) {
    DWORD mark = 0;
    // The smaller size bounds the copy both ways: short data leaves the remaining bytes of the
    // mark zero, and data beyond four bytes is ignored.
    std::memcpy(&mark, data.data(), std::min(data.size(), sizeof mark));
    return mark;
}

}  // namespace

void CGroup::Serialize(CArchive& ar) {
    // The base goes first because the test on m_Name at the end of loading needs the name just
    // read.
    CFilterComponent::Serialize(ar);
    std::lock_guard lock(*this);
    if (ar.IsStoring()) {
        ar.WriteCount(m_Members.size());
        for (const auto& [name, mark] : m_Members) {
            ar.WriteString(name);
            ar.WriteDWORD(mark);
        }
        return;
    }
    m_Members.clear();
    const DWORD count = ar.ReadCount(kMinMemberBytes);
    for (DWORD i = 0; i < count; ++i) {
        std::string name = ar.ReadString();
        m_Members.insert_or_assign(std::move(name), ar.ReadDWORD());
    }
    // After loading from an archive, this group holds the administrator as a user, even if the
    // archive left the name out or marked it as a group.
    if (m_Name == texts::kAdministrators) {
        m_Members.insert_or_assign(texts::kAdministrator, kUserMark);
    }
}

bool CGroup::IsMember(const std::string& name) {
    // The group counts as a member of itself. The walk below compares the names of nested groups
    // only, so the starting group's name has to be tested here.
    if (name == m_Name) {
        return true;
    }
    if (m_Database == nullptr) {
        return false;
    }
    try {
        // Held for the whole walk, because the pointers kept in pending and visited come from the
        // database.
        std::lock_guard databaseLock(*m_Database);
        // Each group is asked once, one group's lock at a time: a cycle ends the walk, and no chain of
        // groups, however long, deepens the stack.
        std::vector<CGroup*> pending{this};
        std::set<const CGroup*> visited{this};
        while (!pending.empty()) {
            CGroup* group = pending.back();
            pending.pop_back();
            if (group->CheckMembers(name, *m_Database, visited, pending)) {
                return true;
            }
        }
        return false;
    } catch (...) {
        // A member's answer of true ends the walk at once, so a failure can only come before one.
        return false;
    }
}

// Answers true as soon as a direct member settles the question; otherwise the nested groups wait
// in pending for the caller. Asking can shrink the member map, since stale names are erased on the
// way.
bool CGroup::CheckMembers(const std::string& name, const CGroupMemberDatabase& database,
                          std::set<const CGroup*>& visited, std::vector<CGroup*>& pending) {
    std::lock_guard lock(*this);
    for (auto it = m_Members.begin(); it != m_Members.end();) {
        CFilterComponent* account = nullptr;
        if (it->second == kGroupMark) {
            account = database.FindAs<CGroup>(it->first);
        } else {
            account = database.FindAs<CUser>(it->first);
        }
        if (account == nullptr) {
            it = m_Members.erase(it);  // deleted, or now of the other kind
            continue;
        }
        if (auto* group = dynamic_cast<CGroup*>(account)) {
            if (name == group->m_Name) {
                return true;
            }
            // The insertion fails for a group already seen. If A holds B, and B holds A and user
            // u, asking A for u queues B; B then skips A and finds u.
            if (visited.insert(group).second) {
                pending.push_back(group);
            }
        } else if (account->IsMember(name)) {
            return true;
        }
        ++it;
    }
    return false;
}

bool CGroup::AddMember(CFilterComponent& account) {
    const bool isGroup = dynamic_cast<CGroup*>(&account) != nullptr;
    // Only a group can close a cycle: if B already contains A, adding B to A is refused, as is
    // adding A to itself. The question comes before this group's lock is taken, because the walk
    // locks the database first and may then lock this very group.
    if (isGroup && account.IsMember(m_Name)) {
        return false;
    }
    std::lock_guard lock(*this);
    m_Members.insert_or_assign(account.GetName(), isGroup ? kGroupMark : kUserMark);
    return true;
}

void CGroup::RemoveMember(const std::string& name) {
    std::lock_guard lock(*this);
    m_Members.erase(name);
}

void CGroup::SaveToRegistry(const std::string& keyPath) {
    CFilterComponent::SaveToRegistry(keyPath);
    ConfigSetString(keyPath.c_str(), texts::kTypeValue, texts::kGroupType);
    std::lock_guard lock(*this);
    const std::string membersPath = MembersPath(keyPath);
    // Deleting and writing anew drops members that left; both commit together.
    RegistryTransaction transaction;
    ConfigDeleteKey(membersPath.c_str());
    const ScopedKey members(ConfigOpenSubKey(membersPath.c_str()));
    if (members) {
        for (const auto& [name, mark] : m_Members) {
            // Each member becomes one value, with its name as the value name and its mark as the
            // data, which is the form LoadFromRegistry enumerates.
            RegSetValueEx(members.Get(), name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&mark),
                          sizeof mark);
        }
    }
    transaction.Commit();
}

void CGroup::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    std::lock_guard lock(*this);
    const std::string membersPath = MembersPath(keyPath);
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey members;
    // Without a members key the map stays as it was. Loading does not clear it either: stored
    // members are merged in, and the stored mark wins for a name already present.
    if (!root || RegOpenKeyEx(root.Get(), membersPath.c_str(), KEY_READ, members.Out()) != ERROR_SUCCESS) {
        return;
    }
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD index = 0; RegEnumValue(members.Get(), index, &name, &type, &data) == ERROR_SUCCESS; ++index) {
        // A name of 513 characters is passed over, and the enumeration goes on with the next
        // value.
        if (name.size() <= kMaxMemberNameLength) {
            m_Members.insert_or_assign(name, MarkFromData(data));
        }
    }
}

}  // namespace kelvane
