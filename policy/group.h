#pragma once
// CGroup: a named set of users and groups. Each member is kept by name with a mark: 1 for a group,
// 0 for a user. Names compare exactly, letter case included.
//
// Registry form below "UserDatabase\<name>": the base values, "Type" = "Group", and the subkey
// "Members" with one REG_DWORD value per member (value name: the member's name; data: the mark).
// Archive form: the base, then the member count (archive count form) and per member its name and the
// mark as 32 bits.
//
// Membership is resolved through the account database that holds the group (it binds the groups it
// enters); a group outside any database knows only its own name.
//
// Threads: Members are touched only under the group's own lock (Lock/Unlock, or std::lock_guard on
// the group). The membership test takes the account database's lock and then one group's lock at a
// time. Lock order: the database, then a group, then the registry store (a registry transaction is
// opened only after the group's lock is held).

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "policy/filter_component.h"

namespace kelvane {

class CGroupMemberDatabase;

class CGroup : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CGroup)

  public:
    // Member name to mark (1 group, 0 user).
    using Members = std::map<std::string, DWORD, std::less<>>;

    CGroup() = default;
    CGroup(std::string name, std::string description)
        : CFilterComponent(std::move(name), std::move(description)) {}

    // Loading empties Members first; a group named "Administrators" then always holds the user
    // "Administrator". Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;

    // True when `name` is this group's Name or a member of it, directly or through member groups.
    // Members whose account no longer exists as the kind they are marked with are removed on the way.
    // A cycle of groups (which only a registry or an archive can bring in) ends the walk, never
    // recurses without end. Takes the database's lock, then the group's; any failure answers false.
    bool IsMember(const std::string& name) override;

    // Adds a user (mark 0) or a group (mark 1) under its Name, replacing the mark of a member of that
    // name. A group that already holds this group (or is this group) is not added: false.
    bool AddMember(CFilterComponent& account);
    // Removes the member of that name, if there is one.
    void RemoveMember(const std::string& name);

    // Callers hold the group's lock.
    const Members& GetMembers() const { return m_Members; }

    void SaveToRegistry(const std::string& keyPath) override;
    // Adds every value of the "Members" subkey, replacing the marks of members of the same names;
    // members not in the registry stay, and a missing subkey leaves Members as they were.
    void LoadFromRegistry(const std::string& keyPath) override;

  private:
    friend class CGroupMemberDatabase;

    // Checks this group's own members for `name` during a membership walk, removing stale ones and
    // queueing member groups not yet visited. The caller holds the database's lock.
    bool CheckMembers(const std::string& name, const CGroupMemberDatabase& database,
                      std::set<const CGroup*>& visited, std::vector<CGroup*>& pending);

    Members m_Members;
    // The database that holds the group, set by the database; not owned.
    const CGroupMemberDatabase* m_Database = nullptr;
};

}  // namespace kelvane
