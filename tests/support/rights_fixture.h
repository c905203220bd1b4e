#pragma once
// What the rights tests share: an engine with the built-in accounts and the engine's rights, and a
// session whose user, level, address and credential reach a test sets.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/rights_session.h"
#include "policy/session_access_state.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {

class TestRightsEngine : public RightsEngine {
  public:
    CGroupMemberDatabase& GetAccountDatabase() override { return m_Accounts; }
    CRight* GetDefaultRight(DWORD rightType) override { return m_Rights.GetDefaultRight(rightType); }

    CGroupMemberDatabase m_Accounts;
    CEngineRights m_Rights;
};

class TestSession : public RightsSession {
  public:
    TestSession(RightsEngine& engine, std::string user, DWORD level, DWORD top = 0,
                std::string address = "127.0.0.1")
        : m_Engine(engine), m_User(std::move(user)), m_Address(std::move(address)), m_Top(top) {
        m_State.SetLogonLevel(level);
    }

    RightsEngine& GetRightsEngine() override { return m_Engine; }
    std::string GetUserName() const override { return m_User; }
    DWORD GetLogonLevel() const override { return m_State.GetLogonLevel(); }
    void SetLogonLevel(DWORD level) override { m_State.SetLogonLevel(level); }
    std::string GetClientAddress() const override { return m_Address; }
    DWORD GetMaxCredentialLevel() override { return m_Top; }
    void SetAccessEnd(bool set, const CDateTime& end) override { m_State.SetAccessEnd(set, end); }

    bool AccessEndSet() const { return m_State.GetAccessEnd().first; }

    RightsEngine& m_Engine;
    std::string m_User;
    std::string m_Address;
    DWORD m_Top;
    SessionAccessState m_State;
};

class RightsTest : public AccountTest {
  protected:
    RightsTest() {
        Accounts().CreateBuiltInAccounts();
        AddUser("alice");
        auto disabled = std::make_unique<CUser>("mallory", "", "", "");
        disabled->m_AccountEnabled = 0;
        Accounts().AddAccount(std::move(disabled));
    }

    CGroupMemberDatabase& Accounts() { return m_Engine.m_Accounts; }
    void AddUser(const std::string& name) {
        Accounts().AddAccount(std::make_unique<CUser>(name, "", "", ""));
    }

    TestSession Session(const std::string& user, DWORD level, DWORD top = 0,
                        const std::string& address = "127.0.0.1") {
        return TestSession(m_Engine, user, level, top, address);
    }

    static std::unique_ptr<CRecipient> Everyone(DWORD minimumLevel = 0) {
        auto recipient = std::make_unique<CRecipient>();
        recipient->m_MinimumSecurityLevel = minimumLevel;
        return recipient;
    }
    static std::unique_ptr<CRecipient> For(const std::string& name, DWORD minimumLevel = 0) {
        auto recipient = std::make_unique<CRecipient>(name);
        recipient->m_MinimumSecurityLevel = minimumLevel;
        return recipient;
    }

    TestRightsEngine m_Engine;
};

}  // namespace kelvane::test
