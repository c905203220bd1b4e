#pragma once
// CGroupMemberDatabase: the engine's one store of accounts, users (CUser) and groups (CGroup), keyed
// by account name. Names compare exactly, letter case included; since registry keys do not, no two
// accounts may differ only in letter case.
//
// Ownership: the database owns its accounts (see CLockableMap); removing an account deletes it.
//
// Registry form: one subkey per account below the key path (the engine uses "UserDatabase"), named
// after the account and holding its registry form. Loading keys each account by its "Name" value.
// Archive form: that of CLockableMap, per account its class name "CUser" or "CGroup".
//
// Threads: the database's lock guards the map; callers that keep an account from Find/FindAs hold it
// while they use the account. Lock order: a machine, then the database, then a group. Registry writes
// happen inside the database's lock; the order is the database, then a group, then the registry
// store, so a caller must not hold a registry transaction when it calls in here.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/lockable_map.h"
#include "policy/filter_component.h"

namespace kelvane {

class CGroup;

// The registry key of the engine's account database, below the product root.
inline constexpr const char* kUserDatabaseKey = "UserDatabase";

class CGroupMemberDatabase : public CLockableMap {
    KELVANE_DECLARE_DYNCREATE(CGroupMemberDatabase)

  public:
    // The longest account name: the longest registry key name.
    static constexpr std::size_t kMaxAccountNameLength = 255;

    CGroupMemberDatabase() = default;

    // Whether `name` may name an account, a registry key below "UserDatabase": not empty, at most
    // kMaxAccountNameLength bytes, no "\", "/" or control character, not "." or "..".
    static bool IsValidAccountName(std::string_view name);

    // Enters `account` (a CUser or a CGroup) under its Name and writes its registry form below
    // "UserDatabase\<name>". Refused (false, the account deleted, nothing written)
    // when the name is not valid, when an account of that name exists, or when one exists whose name
    // differs only in letter case.
    bool AddAccount(std::unique_ptr<CFilterComponent> account);

    // Removes and deletes the account of that exact name, removes it from every group (in memory and
    // in each group's registry "Members"), and deletes its key "UserDatabase\<name>". False when there
    // is no such account. Registry failures are caught; what was done stays done.
    bool RemoveAccount(const std::string& name);

    // Adds each missing built-in account ("Administrator", "Guest", "Administrators", "Users") with
    // its description and members, writing each to the registry. The engine calls it when its thread
    // starts.
    void CreateBuiltInAccounts();

    // Writes every account below "<keyPath>\<name>" and deletes the subkeys of keyPath that name no
    // account, as one registry transaction. Failures are caught.
    virtual void SaveToRegistry(const std::string& keyPath);
    // Writes the counters of every user below "<keyPath>\<name>" as one registry transaction; groups
    // write nothing. The engine calls it with "UserDatabase" on every 60th tick. Failures are caught.
    virtual void SaveCounters(const std::string& keyPath);
    // Opens every user's audit file afresh (CUser::OpenAuditLog) under the database's lock: at the
    // start, after a reload and at the scheduler's roll-over (user_accounting.cpp).
    void OpenAuditLogs();
    // Adds every subkey of keyPath whose "Type" is "User" or "Group", keyed by its "Name" value and
    // replacing an account of that name; other subkeys are skipped, and so are accounts whose name is
    // not valid or differs only in letter case from another account's. A missing key loads nothing.
    virtual void LoadFromRegistry(const std::string& keyPath);

    // The CLockableMap archive form. After a load, accounts that are neither users nor groups, whose
    // key is not a valid name or not the account's own name, or whose key differs only in letter
    // case from an earlier key are
    // dropped (with a diagnostic line), as the registry could not keep them apart.
    void Serialize(CArchive& ar) override;

    // Takes the lock of every group, as a registry transaction that writes groups must before it
    // begins (the order is the database, then a group, then the registry store). Under the lock.
    std::vector<std::unique_lock<CGroup>> LockGroups();
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CFilterComponent::RuntimeClass(); }

  private:
    // Whether an account's name equals `name` ignoring letter case but not exactly. Under the lock.
    bool HasCaseTwin(std::string_view name) const;
    // Enters an account under `name` and binds a group to this database. Callers hold the lock.
    void Enter(const std::string& name, std::unique_ptr<CFilterComponent> account);
    // Removes `name` from every group, in memory and in the registry below `keyPath`.
    void RemoveFromGroups(const std::string& name, const std::string& keyPath);
    void DropUnfitAccounts();
    void AddBuiltInUser(const char* name, const char* description, bool mustChangePassword);
    void AddBuiltInGroup(const char* name, const char* description,
                         std::initializer_list<const char*> members);
};

}  // namespace kelvane
