// The remote-control service's bindings and identity, and the session's request texts and event
// subscription, without a connection.

#include "admin/remote_control_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin/consumer_adv_opt.h"
#include "admin/remote_control_session.h"
#include "engine/binding.h"
#include "foundation/config_store.h"
#include "policy/user.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/framework_fixture.h"

namespace kelvane {
namespace {

// Members are built in order and destroyed in reverse, so the registry exists before the context
// and outlives it.
class RemoteControlServiceTest : public ::testing::Test {
  protected:
    // Adds without looking for an earlier account of that name, so a test that calls it repeatedly
    // removes the old one first. The database is its own lock and is held while the account goes
    // in.
    void AddAdministrator(const std::string& password) {
        CGroupMemberDatabase& accounts = m_Context.context.GetAccountDatabase();
        std::lock_guard lock(accounts);
        accounts.AddAccount(std::make_unique<CUser>("Administrator", "", password, ""));
    }

    test::TempRegistry m_Registry;
    test::ScopedTestContext m_Context;
};

// The consumer options: built as 0, 1, 1, 1; a key without values loads 0 for all four; the archive
// holds the first three only, and a load leaves EnableWRP alone.
TEST_F(RemoteControlServiceTest, ConsumerOptionsForms) {
    std::unique_ptr<CObject> created = CreateObjectByName<CObject>("CConsumerAdvOpt");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetRuntimeClass().Schema(), 1u);
    auto& options = static_cast<CConsumerAdvOpt&>(*created).m_Options;
    EXPECT_EQ((std::vector<DWORD>{options.m_EnableDebugLogging, options.m_EnableDHCP, options.m_EnableDNS,
                                  options.m_EnableWRP}),
              (std::vector<DWORD>{0, 1, 1, 1}));

    CConsumerAdvOpt loaded;
    // The object was just built with 1 in three fields, so four zeros show that the load writes
    // every field and does not keep the constructor's values where the key has none.
    loaded.LoadFromRegistry("ConsumerOptions");
    EXPECT_EQ((std::vector<DWORD>{loaded.m_Options.m_EnableDebugLogging, loaded.m_Options.m_EnableDHCP,
                                  loaded.m_Options.m_EnableDNS, loaded.m_Options.m_EnableWRP}),
              (std::vector<DWORD>{0, 0, 0, 0}));

    CConsumerAdvOpt sent;
    // EnableWRP is set to 0, the opposite of its built value, so that the receiving side can show
    // whether it travelled. The stored form is three DWORDs, low byte first, 12 bytes in all.
    sent.m_Options = {1, 0, 1, 0};
    EXPECT_EQ(test::Stored(sent), (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    sent.SaveToRegistry("ConsumerOptions");
    // The fallback 7 would come back if the value were missing, so 0 proves that the registry
    // form, unlike the archive, does hold EnableWRP.
    EXPECT_EQ(ConfigGetDWORD("ConsumerOptions", "EnableWRP", 7), 0u);
    EXPECT_EQ(ConfigGetDWORD("ConsumerOptions", "EnableDebugLogging", 7), 1u);

    CConsumerAdvOpt received;
    ASSERT_TRUE(test::LoadFrom(received, test::Stored(sent)));
    EXPECT_EQ(received.m_Options.m_EnableDHCP, 0u);
    // `sent` had 0 here; the 1 is what the constructor of `received` put in.
    EXPECT_EQ(received.m_Options.m_EnableWRP, 1u) << "not in the archive";
    // Eight bytes hold two of the three DWORDs, and the load must report failure instead of
    // accepting the first two.
    EXPECT_FALSE(test::LoadFrom(received, {1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RemoteControlServiceTest, IdentityAndCreationByName) {
    // These are the values of a service built by name, before any configuration has been loaded
    // into it.
    auto service = CreateObjectByName<CService>("CRemoteControlService");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->GetName(), "Remote Control Service");
    EXPECT_EQ(service->GetDescription(), "Remote Control Service");
    EXPECT_EQ(service->m_PortNumber, 808u);
    EXPECT_EQ(service->m_TypeId, 0u);
    EXPECT_TRUE(service->IsSingleInstance());
    EXPECT_EQ(service->GetRuntimeClass().Schema(), 1u);
}

struct BindingCase {
    const char* name;
    // Null: no Administrator account.
    const char* administratorPassword;
    DWORD bindingOption;
    // Whether one binding is added before the call; `bindingOption` alone does not say so.
    bool hasBinding;
    DWORD expectedOption;
    const char* expectedSpecific;
    bool keepsBinding;
};

TEST_F(RemoteControlServiceTest, ValidateBindingsKeepsTheServiceOnTheLoopbackUntilAdministratorHasAPassword) {
    const BindingCase cases[] = {
        {"no Administrator", nullptr, CService::kBindAll, false, CService::kBindSpecific, "127.0.0.1", false},
        {"empty password, bind all", "", CService::kBindAll, false, CService::kBindSpecific, "127.0.0.1",
         false},
        {"empty password, per interface", "", CService::kBindPerInterface, true, CService::kBindSpecific,
         "127.0.0.1", false},
        {"empty password, specific", "", CService::kBindSpecific, false, CService::kBindSpecific, "127.0.0.1",
         false},
        {"password, bind all", "pw", CService::kBindAll, false, CService::kBindAll, "10.1.1.1", false},
        {"password, per interface with a binding", "pw", CService::kBindPerInterface, true,
         CService::kBindPerInterface, "10.1.1.1", true},
        {"password, per interface without bindings", "pw", CService::kBindPerInterface, false,
         CService::kBindSpecific, "127.0.0.1", false},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The account database belongs to the fixture and outlives the pass, so the account of the
        // previous row has to go before this row sets up its own.
        m_Context.context.GetAccountDatabase().RemoveAccount("Administrator");
        if (c.administratorPassword != nullptr) {
            AddAdministrator(c.administratorPassword);
        }
        CRemoteControlService service;
        // Both start at 0, so the 1 expected below can only come from ValidateBindings.
        service.m_Enabled = 0;
        service.m_ReuseAddr = 0;
        service.m_BindingOption = c.bindingOption;
        service.m_SpecificBinding = "10.1.1.1";
        if (c.hasBinding) {
            // The binding is made from the first entry of the context's table, which therefore
            // must not be empty.
            service.AddBinding(std::make_unique<CBinding>(m_Context.context.table.front()));
        }
        service.ValidateBindings();
        EXPECT_EQ(service.m_BindingOption, c.expectedOption);
        EXPECT_EQ(service.m_SpecificBinding, c.expectedSpecific);
        EXPECT_EQ(service.m_Enabled, 1u) << "the service cannot be disabled";
        EXPECT_EQ(service.m_ReuseAddr, 1u);
        // Taken after ValidateBindings has returned. Being declared later than `service`, the lock
        // is released before the list it guards is destroyed.
        std::lock_guard lock(service.m_Bindings);
        EXPECT_EQ(!service.m_Bindings.GetElements().empty(), c.keepsBinding);
    }
}

// `s1` and `s2` become the message's first two strings, and the third stays empty. An empty `text`
// means that the request has no description.
struct TextCase {
    WORD code;
    const char* s1;
    const char* s2;
    const char* text;
};

TEST_F(RemoteControlServiceTest, RequestTextsComeFromTheStringTable) {
    const TextCase cases[] = {
        {10, "", "", "Retrieve System Info"},
        {11, "", "", "Set System Info"},
        {73, "10.0.0.1", "", "Terminate all activity on 10.0.0.1"},
        {76, "10.0.0.1", "7", "Terminate session 7 on 10.0.0.1"},
        {35, "WWW", "0", "Stop service WWW"},
        {35, "WWW", "1", "Start service WWW"},
        {35, "WWW", "2", ""},
        {35, "WWW", "x", ""},
        {63, "ISP", "0", "Hang up ISP"},
        {63, "ISP", "1", "Dial ISP"},
        {80, "", "", "Register for everything"},
        {91, "10.0.0.2", "hi", "Send message to 10.0.0.2"},
        {120, "Administrator", "", "Change password"},
        {140, "", "", "Shutdown"},
        {171, "", "", "Update consumer version advanced options"},
        // A client's text is never a format.
        {22, "%s%n%s", "", "Add user %s%n%s"},
        {90, "caption", "", ""},
        {100, "", "", ""},
        {9, "", "", ""},
        {999, "", "", ""},
    };
    // One session serves all rows, so a description must not depend on the request before it.
    CRemoteControlSession session;
    for (const TextCase& c : cases) {
        EXPECT_EQ(session.DescribeRequest(CKVRCPMessage(c.code, c.s1, c.s2, "")), c.text) << c.code;
    }
}

TEST_F(RemoteControlServiceTest, OnlyAdministrationSessionsSubscribeAndOnlyOnce) {
    CRemoteControlSession session;
    CTCPSession plain;
    CEngineEvents& events = m_Context.context.Events();
    // The return value tells acceptance: 0 refuses a plain session. A repeated add of the same
    // session still returns non-zero, but the subscriber count stays at 1.
    EXPECT_EQ(events.AddEventSink(&plain), 0);
    EXPECT_NE(events.AddEventSink(&session), 0);
    EXPECT_NE(events.AddEventSink(&session), 0);
    EXPECT_EQ(events.GetSubscriberCount(), 1u);
    std::string address;
    EXPECT_FALSE(session.GetMachineAddress(address)) << "no machine yet";
    // One removal is enough after two adds, because the second add made no second entry.
    events.RemoveEventSink(&session);
    EXPECT_EQ(events.GetSubscriberCount(), 0u);
}

TEST_F(RemoteControlServiceTest, BeforeTheLogInAcceptanceOnlyThePasswordChangeIsJudged) {
    AddAdministrator("old");
    CRemoteControlSession session;
    // Naming the user does not log the session in; it only gives the password change a name to be
    // judged against.
    session.m_UserName = "Administrator";
    EXPECT_FALSE(session.IsLoggedIn());
    // Reading the system info is refused just like the shutdown below: before the login, it does
    // not matter how harmless a request is.
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(10, "", "", "")));
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(140, "", "", "")));
    // For code 120 the strings are the user name, the current password and the new one. The rows
    // below change one of them at a time, and each change is enough for a refusal.
    EXPECT_TRUE(session.IsRequestAllowed(CKVRCPMessage(120, "Administrator", "old", "new")));
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(120, "Administrator", "Old", "new")))
        << "passwords compare exactly";
    // The user name must match in case as well, even with the right password.
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(120, "administrator", "old", "new")));
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(120, "Administrator", "old", "")))
        << "an empty new password";
    // No such account exists. An empty current password must not pass as the password of a missing
    // account.
    session.m_UserName = "nobody";
    EXPECT_FALSE(session.IsRequestAllowed(CKVRCPMessage(120, "nobody", "", "x")));
}

}  // namespace
}  // namespace kelvane
