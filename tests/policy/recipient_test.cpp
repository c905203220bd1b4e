// CRecipient: the per-recipient level and grant, the credential retry, address patterns, the filters
// that an empty recipient carries, the access end, the registry and archive forms.

#include "policy/recipient.h"

#include <gtest/gtest.h>

#include "tests/support/rights_fixture.h"

namespace kelvane::test {
namespace {

using Stage = RightsCheckStage;

// Adds nothing to RightsTest; For, Everyone and Session, which build the recipients and sessions
// below, come from that fixture.
class RecipientTest : public RightsTest {};

// One row is a recipient (grantee and minimum), a session (user, its present level and the top
// level that a credential retry can reach) and two results. levelAfter is there because asking for
// the required level can change the session: a row that checked only the returned level would miss
// that.
struct LevelCase {
    const char* what;
    const char* grantee;  // null: the default recipient "Everyone" without SpecifyUser
    DWORD minimum;
    const char* user;
    DWORD level;
    DWORD top;
    DWORD expected;
    DWORD levelAfter;
};

// The answer is the level the session must have, and 3 means refused. A granted user gets the
// minimum without regard to top: alice with minimum 2 and top 0 still gets 2. An outsider gets the
// top level if it lies above the present one, so level 1 with top 2 demands 2. With level 1 and
// top 1 the session is set back to 0 and 1 is demanded, which makes the user log on again; with
// level 2 and top 2 nothing is left to try, and the answer is 3.
TEST_F(RecipientTest, RequiredLevelByUserAndCredentialRetry) {
    const LevelCase cases[] = {
        {"default recipient", nullptr, 0, "alice", 0, 0, 0, 0},
        {"default recipient, minimum 2", nullptr, 2, "alice", 0, 0, 2, 0},
        {"default, unknown user", nullptr, 0, "nobody", 0, 0, 3, 0},
        {"default, disabled user", nullptr, 0, "mallory", 1, 0, 3, 1},
        {"default, disabled user who may log on", nullptr, 0, "mallory", 0, 1, 1, 0},
        {"member of Users", "Users", 1, "Guest", 0, 0, 1, 0},
        {"the user itself", "alice", 0, "alice", 0, 0, 0, 0},
        {"names compare exactly", "alice", 0, "Alice", 0, 0, 3, 0},
        {"outsider who can reach 1", "Administrators", 0, "alice", 0, 1, 1, 0},
        {"outsider who can reach 2", "Administrators", 0, "alice", 1, 2, 2, 1},
        {"outsider at 1 whose top is 1 logs on again", "Administrators", 0, "alice", 1, 1, 1, 0},
        {"outsider at 2 whose top is 2", "Administrators", 0, "alice", 2, 2, 3, 2},
        {"outsider who cannot log on", "Administrators", 0, "alice", 0, 0, 3, 0},
        {"retry never lowers the minimum", "Administrators", 2, "alice", 0, 1, 2, 0},
        {"grantee that does not exist", "Gone", 0, "alice", 0, 2, 3, 0},
        {"minimum above 3 reads as refused", nullptr, 7, "alice", 2, 2, 3, 2},
    };
    for (const auto& c : cases) {
        // The null must be tested here, because it selects a different helper: For names a
        // grantee, while Everyone leaves the user unspecified.
        auto recipient = c.grantee ? For(c.grantee, c.minimum) : Everyone(c.minimum);
        // Each row needs its own session, since the call below may lower the logon level and would
        // pass that on to the next row.
        auto session = Session(c.user, c.level, c.top);
        EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, Stage::BeforeRequest), c.expected) << c.what;
        EXPECT_EQ(session.GetLogonLevel(), c.levelAfter) << c.what;
    }
}

struct LocationCase {
    std::vector<std::string> included;
    std::vector<std::string> excluded;
    const char* address;
    DWORD expected;
};

TEST_F(RecipientTest, LocationsIncludeAndExclude) {
    const LocationCase cases[] = {
        {{}, {}, "127.0.0.1", 3},
        {{"127.0.0.*"}, {}, "127.0.0.1", 0},
        {{"10.*", "127.*"}, {}, "127.0.0.1", 0},
        {{"10.*"}, {}, "127.0.0.1", 3},
        {{"127.*"}, {"127.0.0.1"}, "127.0.0.1", 3},
        {{"127.*"}, {"127.0.0.1"}, "127.0.0.2", 0},
        {{"*.*.*.*"}, {"127.0.0.2*"}, "127.0.0.200", 3},
        {{"127.0.0.**"}, {}, "127.0.0.1", 3},
    };
    for (const auto& c : cases) {
        auto recipient = Everyone();
        recipient->m_SpecifyLocation = 1;
        recipient->m_IncludedLocations = c.included;
        recipient->m_ExcludedLocations = c.excluded;
        auto session = Session("alice", 1, 0, c.address);
        EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, Stage::WithRequest), c.expected) << c.address;
        // Both calls have to agree on each row: a required level of 0 goes with a match, and a
        // refusal with none.
        EXPECT_EQ(recipient->Matches(session, Stage::WithRequest), c.expected == 0) << c.address;
    }
}

// What an empty filter means depends on its role. Time and request filters grant, so an empty one
// grants nothing and gives 3; the ban filter takes away, so an empty one takes nothing and gives
// 0. Request filters count only at the WithRequest stage, which is why the same empty collection
// gives 0 at BeforeRequest.
TEST_F(RecipientTest, EmptyFiltersBehaveAsEmptyOnes) {
    struct Case {
        const char* what;
        DWORD CRecipient::*flag;
        Stage stage;
        DWORD expected;
    };
    const Case cases[] = {
        {"empty time filter grants at no time", &CRecipient::m_SpecifyTime, Stage::BeforeRequest, 3},
        {"empty ban filter bans nobody", &CRecipient::m_SpecifyBan, Stage::WithRequest, 0},
        {"empty request filters refuse", &CRecipient::m_SpecifyRequest, Stage::WithRequest, 3},
        {"request filters wait for the request", &CRecipient::m_SpecifyRequest, Stage::BeforeRequest, 0},
    };
    for (const auto& c : cases) {
        auto recipient = Everyone();
        (*recipient).*c.flag = 1;
        auto session = Session("alice", 0);
        EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, c.stage), c.expected) << c.what;
        EXPECT_EQ(recipient->Matches(session, c.stage), c.expected == 0) << c.what;
    }

    auto recipient = Everyone();
    recipient->m_SpecifyRequest = 1;
    // A filter without criteria holds for a request, unlike a collection without filters. Adding
    // this single empty filter therefore turns the refusal of the table above into a grant.
    recipient->m_RequestFilter.AddTail(std::make_unique<CRequestFilter>());  // one filter without criteria
    auto session = Session("alice", 0);
    EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, Stage::WithRequest), 0u);
    EXPECT_TRUE(recipient->Matches(session, Stage::WithRequest));
}

// Matches answers for the level the session has now. With minimum 1, alice fails at level 0 and
// passes at level 2, and a grantee that does not exist matches nobody.
TEST_F(RecipientTest, MatchesAtThePresentLevel) {
    struct Case {
        const char* grantee;
        DWORD minimum;
        const char* user;
        DWORD level;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, 0, "alice", 0, true},           {nullptr, 1, "alice", 0, false},
        {nullptr, 1, "alice", 2, true},           {"Users", 0, "Guest", 0, true},
        {"Administrators", 0, "alice", 2, false}, {"Gone", 0, "alice", 2, false},
        {"alice", 0, "alice", 0, true},
    };
    for (const auto& c : cases) {
        auto recipient = c.grantee ? For(c.grantee, c.minimum) : Everyone(c.minimum);
        // The top level is 2 in each row, so a retry would have room at level 0. The false for
        // minimum 1 at level 0 shows that Matches does not count a level that could still be
        // reached.
        auto session = Session(c.user, c.level, 2);
        EXPECT_EQ(recipient->Matches(session, Stage::WithRequest), c.expected) << c.user << " " << c.level;
        EXPECT_EQ(session.GetLogonLevel(), c.level);  // Matches never retries credentials
    }
}

// The order of calls matters: Matches is checked first, while the access end is still set, because
// GetRequiredSecurityLevel clears it when it gets as far as that step.
TEST_F(RecipientTest, RequiredLevelClearsTheAccessEndAndMatchesLeavesIt) {
    auto recipient = Everyone();
    auto session = Session("alice", 0);
    session.SetAccessEnd(true, CDateTime(2030, 1, 1));
    EXPECT_TRUE(recipient->Matches(session, Stage::WithRequest));
    EXPECT_TRUE(session.AccessEndSet());
    EXPECT_EQ(recipient->GetRequiredSecurityLevel(session, Stage::WithRequest), 0u);
    EXPECT_FALSE(session.AccessEndSet());

    // A recipient that refuses before the access end step leaves it alone.
    session.SetAccessEnd(true, CDateTime(2030, 1, 1));
    // Alice is outside Administrators and has no higher level to reach, so the answer of 3 is
    // settled by the user check, before the access end is touched.
    EXPECT_EQ(For("Administrators")->GetRequiredSecurityLevel(session, Stage::WithRequest), 3u);
    EXPECT_TRUE(session.AccessEndSet());
}

// Sets the description, flags, minimum level and both pattern lists to values that a default
// recipient does not have, so that a field lost in storage shows up. Two included patterns also
// make their order visible. The time, ban and request filters are switched on but stay empty.
std::unique_ptr<CRecipient> FullRecipient() {
    auto recipient = std::make_unique<CRecipient>("Users");
    recipient->m_Description = "Office";
    recipient->m_SpecifyLocation = 1;
    recipient->m_SpecifyTime = 1;
    recipient->m_SpecifyBan = 1;
    recipient->m_SpecifyRequest = 1;
    recipient->m_MinimumSecurityLevel = 2;
    recipient->m_IncludedLocations = {"192.168.1.*", "10.*"};
    recipient->m_ExcludedLocations = {"192.168.1.1"};
    return recipient;
}

// Compares the recipient's own fields and not the contents of its filters. A newly stored field
// has to be added here, or a load that drops it goes unnoticed.
void ExpectSameFields(const CRecipient& a, const CRecipient& b) {
    EXPECT_EQ(a.m_UserName, b.m_UserName);
    EXPECT_EQ(a.m_Description, b.m_Description);
    EXPECT_EQ(a.m_SpecifyUser, b.m_SpecifyUser);
    EXPECT_EQ(a.m_SpecifyLocation, b.m_SpecifyLocation);
    EXPECT_EQ(a.m_SpecifyTime, b.m_SpecifyTime);
    EXPECT_EQ(a.m_SpecifyBan, b.m_SpecifyBan);
    EXPECT_EQ(a.m_SpecifyRequest, b.m_SpecifyRequest);
    EXPECT_EQ(a.m_MinimumSecurityLevel, b.m_MinimumSecurityLevel);
    EXPECT_EQ(a.m_IncludedLocations, b.m_IncludedLocations);
    EXPECT_EQ(a.m_ExcludedLocations, b.m_ExcludedLocations);
}

TEST_F(RecipientTest, RegistryFormRoundTripsAndRewritesThePatterns) {
    const auto recipient = FullRecipient();
    ConfigSetDWORD("R\\IncludedLocations", "172.16.*", 0);  // left from an older save
    recipient->SaveToRegistry("R");
    EXPECT_EQ(ConfigGetString("R", "UserName", ""), "Users");
    EXPECT_EQ(ConfigGetDWORD("R", "MinimumSecurityLevel", 0), 2u);
    // Each pattern is the name of a value whose data is 0. Comparing the whole list shows that the
    // save kept the order and removed the older 172.16.* instead of adding to it.
    EXPECT_EQ(DwordValues("R\\IncludedLocations"),
              (std::vector<std::pair<std::string, DWORD>>{{"192.168.1.*", 0}, {"10.*", 0}}));
    // An empty collection of request filters leaves no key of its own.
    EXPECT_EQ(Subkeys("R"), (std::vector<std::string>{"BanFilter", "ExcludedLocations", "IncludedLocations",
                                                      "TimeFilter"}));

    CRecipient loaded;
    loaded.LoadFromRegistry("R");
    ExpectSameFields(loaded, *recipient);

    // Loading from a key that does not exist still overwrites the defaults: the name becomes empty
    // and does not stay "Everyone".
    CRecipient missing;
    missing.LoadFromRegistry("Missing");
    EXPECT_EQ(missing.m_UserName, "");
    EXPECT_EQ(missing.m_Description, "");
    EXPECT_EQ(missing.m_SpecifyUser, 0u);
}

TEST_F(RecipientTest, ArchiveFormOfTheDefaultRecipient) {
    CRecipient recipient;
    ByteBuilder expected;
    expected.Text("Everyone").Text("Unrestricted Rights");
    // Six zero DWORDs, as many as the five Specify flags and the minimum level together.
    for (int i = 0; i < 6; ++i) {
        expected.Dword(0);
    }
    expected.Word(0).Word(0);                    // the two pattern lists
    expected.Text("").Text("").Word(0).Word(0);  // the time filter
    expected.Text("").Text("").Word(0);          // the ban filter
    expected.Word(0);                            // the request filters
    EXPECT_EQ(Stored(recipient), expected.Bytes());

    // The default recipient holds mostly zeros and empty lists, so a second recipient with real
    // values is needed to show that the load puts them into the right fields.
    const auto full = FullRecipient();
    CRecipient loaded;
    ASSERT_TRUE(LoadFrom(loaded, Stored(*full)));
    ExpectSameFields(loaded, *full);
}

TEST_F(RecipientTest, ArchiveWithCriteriaOrAShortTimeFilterFails) {
    CRecipient recipient;
    const std::vector<BYTE> stored = Stored(recipient);
    // The time filter's inclusion count is followed by its exclusion count (2 bytes), the ban filter
    // (4: name, description, criteria count) and the request filters (2).
    for (const std::size_t fromEnd : {2 + 4 + 2 + 2, 2 + 2}) {
        std::vector<BYTE> bytes = stored;
        // Raises the low byte of a count from 0 to 1. Ten bytes from the end is the time filter's
        // inclusion count and four bytes from the end is the ban filter's criteria count. The load
        // then expects an element that the archive does not hold, and must report failure.
        bytes[bytes.size() - fromEnd] = 1;
        CRecipient loaded;
        EXPECT_FALSE(LoadFrom(loaded, bytes)) << fromEnd;
    }
}

}  // namespace
}  // namespace kelvane::test
