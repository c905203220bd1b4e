/*
 * Checks that a directory built over an account database answers a user's exact name with the
 * stored password and enabled state, and answers nothing for a group, an unknown name or a name in
 * another case.
 */
#include "policy/account_link_directory.h"

#include <gtest/gtest.h>

#include "policy/group.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane {
namespace {

class AccountLinkDirectoryTest : public test::AccountTest {};

TEST_F(AccountLinkDirectoryTest, AnswersUsersOnlyWithTheirPasswordAndState) {
    CGroupMemberDatabase database;
    ASSERT_TRUE(database.AddAccount(std::make_unique<CUser>("alice", "Alice", "s3cret", "")));
    auto carol = std::make_unique<CUser>("carol", "Carol", "pw", "");
    // Set before the move, because the database owns the account from then on.
    carol->m_AccountEnabled = 0;
    ASSERT_TRUE(database.AddAccount(std::move(carol)));
    database.CreateBuiltInAccounts();

    CAccountLinkDirectory directory(database);
    const auto alice = directory.FindAccount("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->password, "s3cret");
    EXPECT_TRUE(alice->enabled);
    // A disabled account is still found; its state is reported, not hidden.
    EXPECT_FALSE(directory.FindAccount("carol")->enabled);
    EXPECT_FALSE(directory.FindAccount("Alice")) << "names compare exactly";
    EXPECT_FALSE(directory.FindAccount("Administrators")) << "a group is no log-on";
    EXPECT_FALSE(directory.FindAccount("nobody"));
}

}  // namespace
}  // namespace kelvane
