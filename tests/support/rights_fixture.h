/*
 * Backs the rights code with state in memory that a test can change directly. TestRightsEngine
 * answers from its own public members, and TestSession refers to such an engine and answers from
 * the values the test gave it. RightsTest owns the engine, fills its account database in the
 * constructor and hands out sessions and recipients. Sessions keep a reference to the engine, so
 * they must not outlive the fixture.
 */
#pragma once
// What the rights tests share: an engine with the built-in accounts, the engine's rights and dial-up
// entries that a test sets on line, and a session whose user, level, address, credential reach,
// request variables and headers a test sets.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/kv_data_object.h"
#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/rights_session.h"
#include "policy/session_access_state.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {

// The members are public so that a test can write to them. Each query reads them at the time of
// the call, so a change also reaches sessions made earlier.
class TestRightsEngine : public RightsEngine {
  public:
    CGroupMemberDatabase& GetAccountDatabase() override { return m_Accounts; }
    CRight* GetDefaultRight(DWORD rightType) override { return m_Rights.GetDefaultRight(rightType); }
    bool IsDialUpEntryOnline(const std::string& entry) override { return m_OnlineEntries.contains(entry); }

    CGroupMemberDatabase m_Accounts;
    std::set<std::string> m_OnlineEntries;
    CEngineRights m_Rights;
};

// Logon level and access end live in m_State, which the code under test can change through the
// setters; user, address and credential level stay as constructed unless the test writes to the
// members.
class TestSession : public RightsSession {
  public:
    TestSession(RightsEngine& engine, std::string user, DWORD level, DWORD top = 0,
                std::string address = "127.0.0.1")
        : m_Engine(engine), m_User(std::move(user)), m_Address(std::move(address)), m_Top(top) {
        // Stored in the shared state and not in a member of its own, so GetLogonLevel sees this
        // start value and later changes alike.
        m_State.SetLogonLevel(level);
    }

    RightsEngine& GetRightsEngine() override { return m_Engine; }
    std::string GetUserName() const override { return m_User; }
    DWORD GetLogonLevel() const override { return m_State.GetLogonLevel(); }
    void SetLogonLevel(DWORD level) override { m_State.SetLogonLevel(level); }
    std::string GetClientAddress() const override { return m_Address; }
    DWORD GetMaxCredentialLevel() override { return m_Top; }
    void SetAccessEnd(bool set, const CDateTime& end) override { m_State.SetAccessEnd(set, end); }
    // Variables the test did not set are left as they are, as a session that cannot tell them does.
    void GetVariable(const std::string& name, std::string& value) override {
        // The name must match exactly, including upper and lower case.
        if (const auto found = m_Headers.find(name); found != m_Headers.end()) {
            value = found->second;
        }
    }
    void GetColumn(int variable, CKVDataObject& value) override {
        // Checked before the lookup, so the throw wins even when the same variable also has a
        // value in m_Columns.
        if (m_ThrowingColumn == variable) {
            throw std::runtime_error("the session's variable cannot be read");
        }
        if (const auto found = m_Columns.find(variable); found != m_Columns.end()) {
            value = found->second;
        }
    }
    // The first call for a variable creates its entry; a later one sets the value of that same
    // entry.
    void SetColumn(int variable, const std::string& text) { m_Columns[variable].SetString(text); }
    void SetColumn(int variable, LONG number) { m_Columns[variable].SetInt(number); }

    // The first half of the pair tells whether an end is set; the time itself is not looked at.
    bool AccessEndSet() const { return m_State.GetAccessEnd().first; }

    RightsEngine& m_Engine;
    std::string m_User;
    std::string m_Address;
    DWORD m_Top;
    SessionAccessState m_State;
    std::map<int, CKVDataObject> m_Columns;
    std::map<std::string, std::string> m_Headers;
    int m_ThrowingColumn = -1;  // GetColumn of this variable throws
};

class RightsTest : public AccountTest {
  protected:
    RightsTest() {
        Accounts().CreateBuiltInAccounts();
        AddUser("alice");
        auto disabled = std::make_unique<CUser>("mallory", "", "", "");
        // The flag is set before the move, because the pointer is empty once the database owns the
        // account.
        disabled->m_AccountEnabled = 0;
        Accounts().AddAccount(std::move(disabled));
    }

    CGroupMemberDatabase& Accounts() { return m_Engine.m_Accounts; }
    void AddUser(const std::string& name) {
        Accounts().AddAccount(std::make_unique<CUser>(name, "", "", ""));
    }

    // The session refers to m_Engine, so accounts and entries added after this call are visible to
    // it.
    TestSession Session(const std::string& user, DWORD level, DWORD top = 0,
                        const std::string& address = "127.0.0.1") {
        return TestSession(m_Engine, user, level, top, address);
    }

    // A recipient built without a name, in contrast to For, which names one; both take the lowest
    // level as a plain number, 0 by default.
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
