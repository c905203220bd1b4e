/*
 * Looks up the user assumed for a client address, removes locations by object or by user name, and
 * moves the ordered list between memory, registry and archive. A lookup walks from the front and
 * stops at the first match, so saving and loading have to preserve the order. Operations nest, as
 * Remove calls Find, so the array's lock must let its holder take it again.
 */
#include "policy/location_array.h"

#include <iterator>
#include <memory>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "platform/registry.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CLocationArray, CLockableArray, 1)

namespace {

// The longest subkey name that a load reads.
constexpr std::size_t kMaxSubkeyNameLength = 512;

std::string LocationPath(const std::string& keyPath, std::size_t position) {
    return keyPath + "\\" + texts::kLocationPrefix + std::to_string(position);
}

}  // namespace

std::string CLocationArray::GetUserForAddress(std::string_view address) const {
    try {
        std::lock_guard lock(*this);
        for (const auto& element : GetElements()) {
            const auto& location = static_cast<const CLocation&>(*element);
            if (location.Matches(address)) {
                // The name is copied out while the lock is held, so the result outlives a later
                // removal of the location.
                return location.m_Username;
            }
        }
    } catch (...) {
        // No user is assumed.
    }
    return "";
}

int CLocationArray::Find(const CLocation* location) const {
    std::lock_guard lock(*this);
    const auto& elements = GetElements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].get() == location) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CLocationArray::Remove(const CLocation* location) {
    // One lock spans the search and the removal, so the position cannot shift between them.
    std::lock_guard lock(*this);
    const int position = Find(location);
    if (position >= 0) {
        RemoveAt(static_cast<std::size_t>(position));
    }
}

std::size_t CLocationArray::RemoveForUser(const std::string& user) {
    std::lock_guard lock(*this);
    auto& elements = GetElements();
    const auto before = elements.size();
    std::erase_if(elements, [&](const std::unique_ptr<CObject>& element) {
        const auto* location = dynamic_cast<const CLocation*>(element.get());
        return location != nullptr && location->m_Username == user;
    });
    return before - elements.size();
}

void CLocationArray::RemoveAll() {
    std::lock_guard lock(*this);
    CLockableArray::RemoveAll();
}

void CLocationArray::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    RegistryTransaction transaction;
    try {
        // Without this, shrinking from three locations to two would leave the old Location2 to be
        // loaded again.
        ConfigDeleteKey(keyPath.c_str());
        const auto& elements = GetElements();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            static_cast<CLocation&>(*elements[i]).SaveToRegistry(LocationPath(keyPath, i));
        }
    } catch (...) {
        // What was written so far is kept.
    }
    // Runs after a caught failure too, which is what keeps a partial save.
    transaction.Commit();
}

void CLocationArray::LoadFromRegistry(const std::string& keyPath, const CGroupMemberDatabase& accounts) {
    std::lock_guard lock(*this);
    try {
        // Number order puts Location10 after Location2, where plain text order would put it
        // before.
        for (const std::string& subkey :
             SubkeysInNumberOrder(keyPath, texts::kLocationPrefix, kMaxSubkeyNameLength)) {
            auto location = std::make_unique<CLocation>();
            location->LoadFromRegistry(keyPath + "\\" + subkey);
            // A dropped location leaves no gap: if Location1 is dropped, Location2 takes position
            // 1 and the next save renumbers it.
            if (accounts.FindAs<CUser>(location->m_Username) != nullptr) {
                Add(std::move(location));
            }
        }
    } catch (...) {
        // The locations loaded so far stay.
    }
}

void CLocationArray::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    CLockableArray::Serialize(ar);
    if (ar.IsLoading()) {
        // The lookup and the save dereference elements unchecked, so null slots must go before the
        // lock is released.
        std::erase(GetElements(), nullptr);
    }
}

}  // namespace kelvane
