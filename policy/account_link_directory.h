#pragma once
// The account database as the enciphered link's server asks it: a user's password and whether the
// account may log on, copied under the database's lock. Groups are not accounts one logs on as.

#include "foundation/secure_channel.h"
#include "policy/group_member_database.h"

namespace kelvane {

class CAccountLinkDirectory : public LinkAccountDirectory {
  public:
    explicit CAccountLinkDirectory(CGroupMemberDatabase& database) : m_Database(database) {}
    std::optional<LinkAccount> FindAccount(const std::string& name) override;

  private:
    CGroupMemberDatabase& m_Database;
};

}  // namespace kelvane
