// The port-mapping rules: which destination a request gets, the registry form (order, defaults, the
// names a load takes) and the archive form against its golden bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dial_up_manager.h"
#include "engine/kelvane_engine.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry.h"
#include "policy/group.h"
#include "policy/user.h"
#include "proxies/port_mapping.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"
#include "tests/support/engine_environment.h"
#include "tests/support/mapping_fixture.h"
#include "tests/support/registry_listing.h"

namespace kelvane::test {
namespace {

// The list is saved one level below "Services\Mapping Test", and TearDown deletes that parent, so
// whatever a test saves or writes here goes with it before the next test loads.
constexpr const char* kKey = "Services\\Mapping Test\\Mappings";

// Leaves everything but the destination at its default. The tests count on such a rule being
// enabled and free of conditions, so that it matches any request.
std::unique_ptr<CMapping> Rule(const std::string& host, DWORD port) {
    auto rule = std::make_unique<CMapping>();
    rule->m_Destination = CHostPort(host, port);
    return rule;
}

// Copies the hosts in list order while holding the list's lock, so the result can be compared
// after the lock is gone. The static_cast is unchecked: each element has to be a CMapping.
std::vector<std::string> Hosts(const CMappings& rules) {
    std::lock_guard lock(rules);
    std::vector<std::string> hosts;
    for (const auto& element : rules.GetElements()) {
        hosts.push_back(static_cast<const CMapping&>(*element).m_Destination.m_Host);
    }
    return hosts;
}

// The destination host a request gets; "-" for none.
std::string Chosen(const CMappings& rules, const std::string& address, const std::string& user = "") {
    // A marker value that no rule in these tests uses. If a refused request still wrote to the
    // output argument, the check below would see it change.
    CHostPort destination("untouched", 1);
    if (!rules.FindDestination({address, user}, destination)) {
        EXPECT_EQ(destination.m_Host, "untouched") << "a refusal leaves the destination alone";
        return "-";
    }
    return destination.m_Host;
}

class PortMappingTest : public ::testing::Test {
  protected:
    // Order matters here: "bob" has to be in the user database before the group is built, because
    // the group's member is looked up there. The group goes in last, complete with its member.
    void SetUp() override {
        SetDialUpManager(&m_Dialer);
        AddAccount(std::make_unique<CUser>("alice", "", "secret", ""));
        AddAccount(std::make_unique<CUser>("bob", "", "secret", ""));
        auto group = std::make_unique<CGroup>("Staff", "");
        CGroupMemberDatabase& accounts = theEngine.UserDatabase();
        {
            // The lock covers both the look-up and the use of the account it returns, so the
            // account cannot be removed between the two.
            std::lock_guard lock(accounts);
            group->AddMember(*accounts.FindAs<CUser>("bob"));
        }
        AddAccount(std::move(group));
    }
    // The dial-up manager is unhooked first. m_Dialer is a member of the fixture and is destroyed
    // after TearDown, so a pointer left installed would dangle.
    void TearDown() override {
        SetDialUpManager(nullptr);
        for (const auto& name : m_Accounts) {
            theEngine.UserDatabase().RemoveAccount(name);
        }
        ConfigDeleteKey("Services\\Mapping Test");
    }
    // The name is copied first because the pointer is empty after the move. Removing an account of
    // the same name beforehand keeps a leftover from blocking the add. ASSERT_TRUE leaves just
    // this helper, so the name is noted for TearDown when the add succeeded and not otherwise.
    void AddAccount(std::unique_ptr<CFilterComponent> account) {
        const std::string name = account->GetName();
        theEngine.UserDatabase().RemoveAccount(name);
        ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::move(account)));
        m_Accounts.push_back(name);
    }

    TestDialUpManager m_Dialer;
    std::vector<std::string> m_Accounts;
};

// Each case builds a fresh list of two rules, and the host that comes back tells whether the first
// one matched. Since the second rule has no condition, a failed first rule shows as "second" and
// the list's default destination plays no part.
TEST_F(PortMappingTest, TheFirstRuleWhoseConditionsAllHoldChoosesTheDestination) {
    struct Case {
        const char* name;
        // Sets the first rule's conditions; the second rule ("second") matches everybody.
        std::function<void(CMapping&)> first;
        const char* address;
        const char* user;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no condition", [](CMapping&) {}, "127.0.0.2", "", "first"},
        {"disabled, all else holding", [](CMapping& r) { r.m_Enabled = 0; }, "127.0.0.2", "", "second"},
        {"location without patterns", [](CMapping& r) { r.m_SpecifyLocation = 1; }, "127.0.0.2", "",
         "second"},
        {"included address",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"10.*", "127.0.0.2"};
         },
         "127.0.0.2", "", "first"},
        {"not included",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"127.0.0.2"};
         },
         "127.0.0.3", "", "second"},
        {"included and excluded",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"127.0.0.*"};
             r.m_ExcludedLocations = {"127.0.0.3"};
         },
         "127.0.0.3", "", "second"},
        {"included, another excluded",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"127.0.0.*"};
             r.m_ExcludedLocations = {"127.0.0.3"};
         },
         "127.0.0.4", "", "first"},
        {"malformed included patterns",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"", "abc", "127..0.1", "127.0.0.1.5", "1270.0.0.1", "127.0.0.1 "};
         },
         "127.0.0.1", "", "second"},
        {"a malformed excluded pattern excludes nobody",
         [](CMapping& r) {
             r.m_SpecifyLocation = 1;
             r.m_IncludedLocations = {"*"};
             r.m_ExcludedLocations = {"nonsense", ""};
         },
         "127.0.0.1", "", "first"},
        {"the user itself",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             r.m_UserName = "alice";
         },
         "127.0.0.2", "alice", "first"},
        {"the user in another letter case",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             // User names are compared with their letter case, unlike the dial-up names in the
             // last case of this table.
             r.m_UserName = "alice";
         },
         "127.0.0.2", "Alice", "second"},
        {"another user",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             r.m_UserName = "alice";
         },
         "127.0.0.2", "bob", "second"},
        {"a member of the group",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             // The rule's user name may also name a group. "Staff" holds bob and not alice, as
             // SetUp arranged.
             r.m_UserName = "Staff";
         },
         "127.0.0.2", "bob", "first"},
        {"not a member of the group",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             r.m_UserName = "Staff";
         },
         "127.0.0.2", "alice", "second"},
        {"an account that does not exist",
         [](CMapping& r) {
             r.m_SpecifyUser = 1;
             // The request carries the very same string, yet the rule does not match: the name has
             // to belong to an existing account, and equal text is not enough.
             r.m_UserName = "nobody";
         },
         "127.0.0.2", "nobody", "second"},
        {"a dial-up connection that is down",
         [](CMapping& r) {
             r.m_DialerDependent = 1;
             r.m_DUNConnectoid = "Other";
         },
         "127.0.0.2", "", "second"},
        {"the dial-up connection, in another letter case",
         [](CMapping& r) {
             r.m_DialerDependent = 1;
             r.m_DUNConnectoid = "my ISP";
         },
         "127.0.0.2", "", "first"},
    };
    // Set once for the whole table. It matters to the two dial-up cases, where "Other" stays down
    // and "my ISP" has to find "My ISP".
    m_Dialer.SetConnected("My ISP", true);
    for (const Case& c : cases) {
        CMappings rules;
        auto first = Rule("first", 1);
        // The conditions have to be set before the move on the next line, which leaves the pointer
        // empty.
        c.first(*first);
        rules.Add(std::move(first));
        rules.Add(Rule("second", 2));
        EXPECT_EQ(Chosen(rules, c.address, c.user), c.expected) << c.name;
    }
}

// The same list is asked again after each change of the connection and gives "-", "dialled" and
// "-", so the state is looked up for each request and not kept from the time the rule was added.
TEST_F(PortMappingTest, ADialUpRuleFollowsItsConnectionUpAndDown) {
    CMappings rules;
    auto rule = Rule("dialled", 1);
    rule->m_DialerDependent = 1;
    rule->m_DUNConnectoid = "Office";
    rules.Add(std::move(rule));
    // With the default allowed, a rule that fails would give the default destination instead of a
    // refusal, and "-" could not be told apart.
    rules.m_AllowDefault = 0;
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "-");
    m_Dialer.SetConnected("OFFICE", true);
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "dialled");
    m_Dialer.SetConnected("OFFICE", false);
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "-");
    // Without a dial-up library nothing is ever connected.
    SetDialUpManager(nullptr);
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "-");
}

// The rule and the request still say "alice" after the removal, so the changed answer shows that
// the account is looked up at each request.
TEST_F(PortMappingTest, ADeletedAccountNoLongerMatches) {
    CMappings rules;
    auto rule = Rule("alice's", 1);
    rule->m_SpecifyUser = 1;
    rule->m_UserName = "alice";
    rules.Add(std::move(rule));
    EXPECT_EQ(Chosen(rules, "127.0.0.1", "alice"), "alice's");
    theEngine.UserDatabase().RemoveAccount("alice");
    EXPECT_EQ(Chosen(rules, "127.0.0.1", "alice"), "-");
}

TEST_F(PortMappingTest, TheDefaultServesOnlyWhenAllowed) {
    CMappings rules;
    EXPECT_EQ(rules.m_AllowDefault, 0u) << "a new list";
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "-");
    rules.m_AllowDefault = 1;
    rules.m_DefaultDestination = CHostPort("fallback", 7);
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "fallback");
    // A disabled rule is passed over as if it were absent, so the default still serves.
    auto disabled = Rule("off", 1);
    disabled->m_Enabled = 0;
    rules.Add(std::move(disabled));
    EXPECT_EQ(Chosen(rules, "127.0.0.1"), "fallback");
}

// Writing one value below Mapping0 is enough to give the list a rule while its own key has no
// values. A missing AllowDefault loads as 1, although a newly built list starts with 0.
TEST_F(PortMappingTest, AKeyWithoutValuesLoadsTheirDefaults) {
    ConfigSetString((std::string(kKey) + "\\Mapping0").c_str(), "Host", "only-host");
    CMappings rules;
    rules.Load(kKey);
    EXPECT_EQ(rules.m_AllowDefault, 1u) << "AllowDefault missing";
    EXPECT_EQ(rules.m_DefaultDestination.m_Host, "");
    ASSERT_EQ(rules.GetCount(), 1u);
    const auto& rule = static_cast<const CMapping&>(*rules.GetElements().front());
    // Compares the whole settings base with a default-built one in a single step. The destination
    // lies outside that base, or "only-host" would break the equality, so it is checked
    // separately.
    EXPECT_EQ(static_cast<const MappingSettings&>(rule), MappingSettings{});
    EXPECT_EQ(rule.m_Enabled, 1u);
    EXPECT_EQ(rule.m_Destination.m_Host, "only-host");
    EXPECT_EQ(rule.m_Destination.m_Port, 0u);
    EXPECT_TRUE(rule.m_IncludedLocations.empty());
}

// Twelve rules take the numbering past 9. Read back in plain text order, Mapping10 and Mapping11
// would come before Mapping2 and the hosts would run host0, host1, host10, host11, host2. The
// second round saves over the keys of the first.
TEST_F(PortMappingTest, TwelveRulesKeepTheirOrderThroughSaveAndLoad) {
    CMappings rules;
    std::vector<std::string> hosts;
    for (int i = 0; i < 12; ++i) {
        hosts.push_back("host" + std::to_string(i));
        rules.Add(Rule(hosts.back(), static_cast<DWORD>(i)));
    }
    for (int round = 0; round < 2; ++round) {
        rules.Save(kKey);
        CMappings loaded;
        loaded.Load(kKey);
        EXPECT_EQ(Hosts(loaded), hosts) << "round " << round;
    }
}

TEST_F(PortMappingTest, OnlyNamesBeginningWithMappingAreLoaded) {
    // Each key stores its own name as Host, so the loaded hosts tell which keys were taken. The
    // prefix is matched with its letter case, which drops "mapping7" and "MAPPING3", but what
    // follows need not be a number: "MappingX" loads. The keys are written out of order and still
    // load sorted.
    for (const char* name : {"Mapping1", "mapping7", "Other", "MappingX", "Mapping0", "MAPPING3"}) {
        ConfigSetString((std::string(kKey) + "\\" + name).c_str(), "Host", name);
    }
    CMappings rules;
    rules.Load(kKey);
    EXPECT_EQ(Hosts(rules), (std::vector<std::string>{"Mapping0", "Mapping1", "MappingX"}));
}

TEST_F(PortMappingTest, SavingThreeRulesAfterDeletingTwoOfFiveLeavesThreeSubkeys) {
    CMappings rules;
    for (int i = 0; i < 5; ++i) {
        auto rule = Rule("host" + std::to_string(i), 80);
        rule->m_IncludedLocations = {"10.0.0." + std::to_string(i)};
        rules.Add(std::move(rule));
    }
    rules.Save(kKey);
    {
        // The list is changed from outside its own methods here, so the caller has to hold its
        // lock.
        std::lock_guard lock(rules);
        auto& elements = rules.GetElements();
        // The later position is erased first, so that position 1 still means host1 afterwards.
        // Removing host3 and host1 leaves host0, host2 and host4.
        elements.erase(std::next(elements.begin(), 3));
        elements.erase(std::next(elements.begin(), 1));
    }
    rules.Save(kKey);
    const ScopedKey key(ConfigOpenSubKey(kKey));
    // The remaining rules are numbered afresh from 0. Old Mapping3 and Mapping4 keys left behind
    // would come back as rules at the next load.
    EXPECT_EQ(Subkeys(key.Get()), (std::vector<std::string>{"Mapping0", "Mapping1", "Mapping2"}));
    CMappings loaded;
    loaded.Load(kKey);
    EXPECT_EQ(Hosts(loaded), (std::vector<std::string>{"host0", "host2", "host4"}));
    const auto& last = static_cast<const CMapping&>(*loaded.GetElements().back());
    EXPECT_EQ(last.m_IncludedLocations, (std::vector<std::string>{"10.0.0.4"}));
}

TEST_F(PortMappingTest, TheRegistryFormHoldsEveryValueInItsOrder) {
    CMappings rules;
    rules.m_AllowDefault = 0;
    rules.m_DefaultDestination = CHostPort("fallback", 81);
    rules.Add(FullRule());
    rules.Save(kKey);
    const ScopedKey key(ConfigOpenSubKey(kKey));
    EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"AllowDefault", "Host", "Port"}));
    const ScopedKey rule(ConfigOpenSubKey((std::string(kKey) + "\\Mapping0").c_str()));
    EXPECT_EQ(ValueNames(rule.Get()),
              (std::vector<std::string>{"Enabled", "SpecifyUser", "SpecifyLocation", "UserName",
                                        "DialerDependent", "DUNConnectoid", "Host", "Port"}));
    EXPECT_EQ(Subkeys(rule.Get()), (std::vector<std::string>{"ExcludedLocations", "IncludedLocations"}));
    const ScopedKey included(ConfigOpenSubKey((std::string(kKey) + "\\Mapping0\\IncludedLocations").c_str()));
    // Patterns are value names in list order and not sorted: "127.0.0.*" stands before "10.1.*".
    EXPECT_EQ(ValueNames(included.Get()), (std::vector<std::string>{"127.0.0.*", "10.1.*"}));
    EXPECT_EQ(ConfigGetDWORD((std::string(kKey) + "\\Mapping0\\IncludedLocations").c_str(), "10.1.*", 9), 0u);

    CMappings loaded;
    loaded.Load(kKey);
    // Comparing the archive bytes of both lists covers each stored field at once, without naming
    // them here.
    EXPECT_EQ(Stored(loaded), Stored(rules));
}

TEST_F(PortMappingTest, TheArchiveFormMatchesItsGoldenBytesAndRoundTrips) {
    CMappings rules;
    rules.m_AllowDefault = 1;
    rules.m_DefaultDestination = CHostPort("fallback", 81);
    rules.Add(FullRule());
    rules.Add(Rule("plain", 23));
    const std::vector<BYTE> bytes = Stored(rules);
    // Compared as hex text, so that a mismatch prints readably.
    EXPECT_EQ(Hex(std::string(bytes.begin(), bytes.end())), GoldenHex("mappings.hex"));

    CMappings loaded;
    ASSERT_TRUE(LoadFrom(loaded, bytes));
    EXPECT_EQ(Stored(loaded), bytes);
    EXPECT_EQ(Hosts(loaded), (std::vector<std::string>{"rule-host", "plain"}));
}

// The list under load starts with a rule and a default flag of its own. A load that filled it
// while still reading would leave traces of "new" or lose "old", and its stored bytes would differ
// from the snapshot.
TEST_F(PortMappingTest, ADamagedArchiveFailsAndKeepsTheRulesInForce) {
    CMappings source;
    source.Add(Rule("new", 1));
    std::vector<BYTE> bytes = Stored(source);

    CMappings rules;
    rules.m_AllowDefault = 1;
    rules.Add(Rule("old", 1));
    const std::vector<BYTE> before = Stored(rules);
    // The cuts fall inside the first four-byte value, about halfway, and one byte before the end,
    // so the failure comes early, midway and at the last moment.
    for (std::size_t cut : {std::size_t{2}, bytes.size() / 2, bytes.size() - 1}) {
        const std::vector<BYTE> damaged(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_FALSE(LoadFrom(rules, damaged)) << cut;
        EXPECT_EQ(Stored(rules), before) << cut;
    }
    // A rule count far beyond the bytes that follow.
    std::vector<BYTE> huge = Stored(source);
    // 4 + 1 + 4 gives offset 9. This holds as long as the source's default Host is empty and takes
    // a single length byte; a longer Host would move the count.
    const std::size_t countAt = 4 + 1 + 4;  // AllowDefault, an empty Host, Port
    huge[countAt] = 0xFF;
    huge[countAt + 1] = 0xFF;
    EXPECT_FALSE(LoadFrom(rules, huge));
    EXPECT_EQ(Stored(rules), before);
}

}  // namespace
}  // namespace kelvane::test
