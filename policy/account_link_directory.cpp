/*
 * Looks a user up by name and returns copied values, so the CUser pointer is used only under the
 * lock.
 */
#include "policy/account_link_directory.h"

#include <mutex>

#include "policy/user.h"

namespace kelvane {

std::optional<LinkAccount> CAccountLinkDirectory::FindAccount(const std::string& name) {
    std::lock_guard lock(m_Database);
    // A group of that name gives null, just as an unknown name does.
    const CUser* user = m_Database.FindAs<CUser>(name);
    if (user == nullptr) {
        return std::nullopt;
    }
    return LinkAccount{user->m_Password, user->CanLogOn()};
}

}  // namespace kelvane
