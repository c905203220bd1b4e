// Request criteria against a session of the test's own: admission by the Value's kind, the
// comparisons, Not, the variables that the criteria evaluate themselves (header, group, dialer), the
// level table of variable 5, the filters' and collections' aggregation, failures while they walk,
// cache-purge criteria and the criteria's texts.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/resource_library.h"
#include "policy/cache_entry_columns.h"
#include "policy/cache_purge_criterion.h"
#include "policy/group.h"
#include "policy/recipient.h"
#include "policy/request_criterion.h"
#include "policy/request_filter.h"
#include "policy/request_filter_collection.h"
#include "tests/support/rights_fixture.h"
#include "tests/support/typed_values.h"

namespace kelvane::test {
namespace {

// A Value of kind `kind` beyond the typed value's own (4 yes/no, 5 and up conditions).
CKVDataObject Kind(DWORD kind) {
    // Only the kind is set and the data stays as constructed, so such a value is good for testing
    // what a comparison admits, or for conditions that read no data.
    CKVDataObject value;
    value.DataType = kind;
    return value;
}

// Takes the variable first, whereas the settings structure begins with the comparison. On(15, 3,
// Text("games"), true) becomes comparison 3, variable 15, no name, Not 1 and the text.
RequestCriterionSettings On(DWORD variable, DWORD comparison, const CKVDataObject& value,
                            bool negated = false, const std::string& variableName = "") {
    return RequestCriterionSettings{comparison, variable, variableName, negated ? 1u : 0u, value};
}

std::unique_ptr<CRequestCriterion> Criterion(const RequestCriterionSettings& settings) {
    return std::make_unique<CRequestCriterion>(settings);
}

// The criteria keep the order of the list, and the returned filter owns them. An empty list gives
// a filter without criteria, which holds when all of its criteria are asked for.
std::unique_ptr<CRequestFilter> FilterOf(std::initializer_list<RequestCriterionSettings> criteria) {
    auto filter = std::make_unique<CRequestFilter>();
    for (const auto& settings : criteria) {
        filter->m_Criteria.AddTail(Criterion(settings));
    }
    return filter;
}

// The tests set up variables on one session, alice at level 1, and then ask a criterion about it.
// Holds and Level build a new criterion for each question, so only the session carries anything
// from one check to the next, and a test that needs a different value has to set it again.
class RequestCriterionTest : public RightsTest {
  protected:
    RequestCriterionTest() : m_Session(Session("alice", 1)) {}

    bool Holds(const RequestCriterionSettings& settings) {
        return CRequestCriterion(settings).Matches(m_Session);
    }
    DWORD Level(const RequestCriterionSettings& settings) {
        return CRequestCriterion(settings).GetRequiredSecurityLevel(m_Session);
    }

    TestSession m_Session;
};

// The position of a letter is the kind. For comparison 1, "yynyny" admits integer, unsigned,
// double and condition, but neither text nor yes/no. Comparisons 9 and 40 admit nothing, so a
// criterion with such a number is false whatever its Value is.
TEST_F(RequestCriterionTest, AdmissionByTheValuesKindComesBeforeNot) {
    m_Session.SetColumn(15, "http://example/");
    // Admitted kinds 0 integer, 1 unsigned, 2 text, 3 double, 4 yes/no, 5 condition, per comparison.
    struct Case {
        DWORD comparison;
        const char* admitted;  // one letter per kind 0 to 5
    };
    const Case cases[] = {
        {0, "yyyyny"}, {1, "yynyny"}, {2, "yynyny"}, {3, "nnynny"}, {4, "nnynny"},  {5, "nnynny"},
        {6, "nnynny"}, {7, "nnnnyy"}, {8, "nnnnyy"}, {9, "nnnnnn"}, {40, "nnnnnn"},
    };
    for (const Case& c : cases) {
        for (DWORD kind = 0; kind <= 5; ++kind) {
            SCOPED_TRACE(testing::Message() << "comparison " << c.comparison << ", kind " << kind);
            const bool plain = Holds(On(15, c.comparison, Kind(kind)));
            const bool negated = Holds(On(15, c.comparison, Kind(kind), true));
            // Admitted, Not inverts; refused, both answer false.
            EXPECT_EQ(plain != negated, c.admitted[kind] == 'y');
            // Two equal answers could also both be true, so the refused kinds need this further
            // check that the answer is false.
            if (c.admitted[kind] == 'n') {
                EXPECT_FALSE(plain);
            }
        }
    }
}

// The session's value stands on the left of the comparison: with Value 1 and a fetched 2,
// "greater" holds. Kinds must be the same, so integer 3 does not equal unsigned 3, and unsigned 7
// is not greater than integer 1. Integers compare with their sign, which makes -4 greater than -5.
// The text tests ignore case.
TEST_F(RequestCriterionTest, Comparisons) {
    struct Case {
        const char* what;
        DWORD comparison;
        CKVDataObject value;
        CKVDataObject fetched;
        bool holds;
    };
    const Case cases[] = {
        {"texts equal without case", 0, Text("abc"), Text("ABC"), true},
        {"texts differ", 0, Text("abc"), Text("abd"), false},
        {"integers equal", 0, Int(3), Int(3), true},
        {"kinds differ", 0, Int(3), Unsigned(3), false},
        {"doubles equal", 0, Double(1.5), Double(1.5), true},
        {"integer greater", 1, Int(1), Int(2), true},
        {"integer not greater", 1, Int(1), Int(1), false},
        {"negative integer greater", 1, Int(-5), Int(-4), true},
        {"double greater", 1, Double(1.5), Double(2.5), true},
        {"greater across kinds", 1, Int(1), Unsigned(7), false},
        {"unsigned less", 2, Unsigned(5), Unsigned(4), true},
        {"unsigned not less", 2, Unsigned(5), Unsigned(5), false},
        {"contains in upper case", 3, Text("games"), Text("http://x/GAMES/y"), true},
        {"contains in mixed case", 3, Text("GAMES"), Text("http://x/Games"), true},
        {"does not contain", 3, Text("games"), Text("http://x/gam-es"), false},
        {"contains the empty text", 3, Text(""), Text("x"), true},
        {"begins with", 4, Text("HTTP://"), Text("http://x/"), true},
        {"does not begin with", 4, Text("x"), Text("http://x/"), false},
        {"ends with", 5, Text(".EXE"), Text("setup.exe"), true},
        {"longer than the text", 5, Text("a.exe"), Text("exe"), false},
        {"is empty", 6, Text(""), Text(""), true},
        {"is not empty", 6, Text(""), Text("x"), false},
        {"is TRUE", 7, Kind(4), Int(1), true},
        {"is not TRUE", 7, Kind(4), Int(0), false},
        {"is FALSE", 8, Kind(4), Int(0), true},
        {"is not FALSE", 8, Kind(4), Int(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written straight into the column so that the fetched value keeps the kind given in the
        // row, on which the cross-kind rows depend.
        m_Session.m_Columns[15] = c.fetched;
        EXPECT_EQ(Holds(On(15, c.comparison, c.value)), c.holds);
        // The rows all use admitted kinds, so Not has to give the opposite each time. That
        // includes mismatched kinds: integer 3 against unsigned 3 is false, and its negation is
        // true.
        EXPECT_EQ(Holds(On(15, c.comparison, c.value, true)), !c.holds);
    }
}

// An unset variable is neither zero nor FALSE nor equal to the empty text, so comparisons 0, 1, 2,
// 7 and 8 fail. Comparisons 3 to 6 read it as empty text: it contains, begins with and ends with
// "", and it is empty, but it does not contain "x".
TEST_F(RequestCriterionTest, AnUnsetVariableHoldsOnlyForTheTextTests) {
    // The session leaves variable 16 as it is, and sends no headers.
    struct Case {
        DWORD comparison;
        CKVDataObject value;
        bool holds;
    };
    const Case cases[] = {
        {0, Text(""), false},  {0, Int(0), false},  {1, Int(-1), false}, {2, Int(1), false},
        {3, Text(""), true},   {4, Text(""), true}, {5, Text(""), true}, {6, Text(""), true},
        {3, Text("x"), false}, {7, Kind(4), false}, {8, Kind(4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "comparison " << c.comparison);
        EXPECT_EQ(Holds(On(16, c.comparison, c.value)), c.holds);
        // Variable 18 takes its header from the variable name. A header the request does not carry
        // has to give the same answers as an unset variable.
        EXPECT_EQ(Holds(On(18, c.comparison, c.value, false, "User-Agent")), c.holds);
    }
}

// The header value is compared like other text, so "CURL" begins "curl/8.5.0". The absent Referer
// does not begin with "curl", yet passes the test for emptiness.
TEST_F(RequestCriterionTest, HeaderFieldByName) {
    m_Session.m_Headers["User-Agent"] = "curl/8.5.0";
    EXPECT_TRUE(Holds(On(18, 4, Text("CURL"), false, "User-Agent")));
    EXPECT_FALSE(Holds(On(18, 4, Text("curl"), true, "User-Agent")));
    EXPECT_FALSE(Holds(On(18, 4, Text("curl"), false, "Referer")));
    EXPECT_TRUE(Holds(On(18, 6, Text(""), false, "Referer")));
}

TEST_F(RequestCriterionTest, GroupMembershipAndDialerState) {
    auto staff = std::make_unique<CGroup>("Staff", "");
    // The member is added before the group is moved into the accounts, because staff is empty
    // afterwards. The lookup result is dereferenced unchecked, so the fixture must already have a
    // user alice.
    staff->AddMember(*Accounts().FindAs<CUser>("alice"));
    Accounts().AddAccount(std::move(staff));
    AddUser("bob");
    m_Engine.m_OnlineEntries = {"Office"};
    // A second user is needed to tell the two conditions apart: membership gives alice and bob
    // different answers, while the state of a dialer entry is the same for both.
    TestSession bob = Session("bob", 1);
    struct Case {
        const char* what;
        RequestCriterionSettings settings;
        bool alice;
        bool bob;
    };
    // Variables 32 and 33 ask about the named group or dialer entry and ignore what the comparison
    // means, so 7 works as well as 0. The number must still be an admitted one. In the row with
    // comparison 40, bob is no member and the negated condition would be true for him, but the
    // refusal comes first and makes it false.
    const Case cases[] = {
        {"member", On(32, 0, Kind(5), false, "Staff"), true, false},
        {"not member", On(32, 0, Kind(5), true, "Staff"), false, true},
        {"the comparison is not used", On(32, 7, Kind(6), false, "Staff"), true, false},
        {"a user is no group", On(32, 0, Kind(5), false, "alice"), false, false},
        {"an unknown group", On(32, 0, Kind(5), false, "Nobody"), false, false},
        {"an admitted comparison is still needed", On(32, 40, Kind(5), true, "Staff"), false, false},
        {"entry on line", On(33, 0, Kind(5), false, "Office"), true, true},
        {"entry not on line", On(33, 0, Kind(5), true, "Office"), false, false},
        {"another entry", On(33, 0, Kind(5), false, "Home"), false, false},
        {"another entry, negated", On(33, 0, Kind(5), true, "Home"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CRequestCriterion(c.settings).Matches(m_Session), c.alice);
        EXPECT_EQ(CRequestCriterion(c.settings).Matches(bob), c.bob);
    }
}

TEST_F(RequestCriterionTest, UnknownNumbersNeverHold) {
    m_Session.m_ThrowingColumn = 99;  // never asked for
    for (const bool negated : {false, true}) {
        // An empty text under comparison 6 holds for a variable that is merely unset, so a false
        // here can only come from the unknown variable number. Running both values of Not shows
        // that negation does not turn the refusal into a grant.
        EXPECT_FALSE(Holds(On(99, 6, Text(""), negated)));
        EXPECT_FALSE(Holds(On(36, 6, Text(""), negated)));
        // The reverse case: variable 15 is known and the comparison number is not.
        EXPECT_FALSE(Holds(On(15, 40, Kind(5), negated)));
        EXPECT_EQ(Level(On(99, 6, Text(""), negated)), kSecurityRefused);
    }
}

// For variable 5 a criterion yields the level that would satisfy it, kept within 0 to 3. Equal to
// 2 demands 2, greater than 1 demands 2, and not less than 2 demands 2. Equal to 7 ends at 3 and
// equal to -4 at 0. Not equal to 0 at level 0 demands 1, the next level up. Not greater than 1 is
// refused at level 2, since a higher level cannot bring it about. For 0x7FFFFFFF, one more than
// the wanted value no longer fits a LONG, and the answer must still be 3.
TEST_F(RequestCriterionTest, LevelTableOfTheAuthenticationLevel) {
    struct Case {
        DWORD comparison;
        bool negated;
        LONG wanted;  // the Value's integer
        LONG level;   // the session's variable 5
        DWORD demanded;
    };
    const Case cases[] = {
        {0, false, 2, 0, 2},          {0, false, 7, 0, 3}, {0, false, -4, 0, 0}, {0, true, 0, 0, 1},
        {0, true, 2, 0, 0},           {1, false, 1, 0, 2}, {1, false, 3, 0, 3},  {1, false, -5, 0, 0},
        {1, false, 0x7FFFFFFF, 0, 3}, {1, true, 1, 2, 3},  {1, true, 1, 1, 0},   {1, true, 1, 0, 0},
        {2, false, 2, 3, 0},          {2, true, 2, 0, 2},  {2, true, 9, 0, 3},   {2, true, -1, 0, 0},
        {6, false, 0, 0, 3},          {6, true, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "comparison " << c.comparison << (c.negated ? " negated" : "")
                                        << ", c " << c.wanted << ", v " << c.level);
        // The level in the table is what variable 5 returns. The session's own logon level stays
        // at 1 throughout and would not fit most rows.
        m_Session.SetColumn(5, c.level);
        // Comparison 6 does not admit an integer. Giving the Value the text kind gets it past
        // admission, so that the 3 in those rows comes from the level table itself.
        const DWORD kind = c.comparison == 6 ? CKVDataObject::kText : CKVDataObject::kInteger;
        CKVDataObject value = Int(c.wanted);
        value.DataType = kind;
        EXPECT_EQ(Level(On(5, c.comparison, value, c.negated)), c.demanded);
    }
    // A Value that the comparison does not admit refuses.
    EXPECT_EQ(Level(On(5, 1, Text("1"))), kSecurityRefused);
    // Other variables: 0 when the criterion holds, else 3.
    m_Session.SetColumn(15, "http://games/");
    EXPECT_EQ(Level(On(15, 3, Text("games"))), kSecurityNone);
    EXPECT_EQ(Level(On(15, 3, Text("games"), true)), kSecurityRefused);
}

// A filter joins its criteria and a collection offers its filters as alternatives. For levels this
// means the highest demand within a filter and the lowest among the filters of a collection.
TEST_F(RequestCriterionTest, FiltersAndCollectionsAggregate) {
    m_Session.SetColumn(5, 0);
    m_Session.SetColumn(15, "http://example/news");
    // With variable 5 at 0, greater than 1 demands level 2, while less than 1 already holds and
    // demands 0.
    const auto demandsTwo = On(5, 1, Int(1));
    const auto demandsNothing = On(5, 2, Int(1));
    const auto holds = On(15, 3, Text("news"));
    const auto fails = On(15, 3, Text("games"));

    CRequestFilter empty;
    // The second argument selects how the criteria combine: true asks that all hold, which an
    // empty filter satisfies, and false asks for at least one, which it cannot offer. A
    // recipient's request filters are used the first way and its ban filter the second.
    EXPECT_TRUE(empty.Matches(m_Session, true));
    EXPECT_FALSE(empty.Matches(m_Session, false));
    EXPECT_EQ(empty.GetRequiredSecurityLevel(m_Session), kSecurityNone);
    CRequestFilterCollection none;
    EXPECT_FALSE(none.Matches(m_Session));
    // No filter means no alternative that could grant, hence 3, whereas the empty filter above
    // demands 0.
    EXPECT_EQ(none.GetRequiredSecurityLevel(m_Session), kSecurityRefused);

    // The higher of 2 and 0 is 2. In the next check the failing URL criterion adds a 3, which
    // outweighs both.
    EXPECT_EQ(FilterOf({demandsTwo, demandsNothing})->GetRequiredSecurityLevel(m_Session), 2u);
    EXPECT_EQ(FilterOf({demandsTwo, fails, demandsNothing})->GetRequiredSecurityLevel(m_Session), 3u);
    CRequestFilterCollection collection;
    collection.AddTail(FilterOf({demandsTwo}));
    collection.AddTail(FilterOf({demandsNothing}));
    // The filters demand 2 and 0, and the easier one is enough.
    EXPECT_EQ(collection.GetRequiredSecurityLevel(m_Session), 0u);

    EXPECT_TRUE(FilterOf({holds, holds})->Matches(m_Session, true));
    EXPECT_FALSE(FilterOf({holds, fails})->Matches(m_Session, true));
    EXPECT_TRUE(FilterOf({fails, holds})->Matches(m_Session, false));
    EXPECT_FALSE(FilterOf({fails, fails})->Matches(m_Session, false));
    CRequestFilterCollection some;
    // One failing criterion spoils this filter, so the collection does not match until a second
    // filter, which holds by itself, is added.
    some.AddTail(FilterOf({holds, fails}));
    EXPECT_FALSE(some.Matches(m_Session));
    some.AddTail(FilterOf({holds}));
    EXPECT_TRUE(some.Matches(m_Session));
}

TEST_F(RequestCriterionTest, ServerAddressCriteriaWaitForTheAddress) {
    const auto onServer = On(34, 0, Text("10.0.0.1"));
    m_Session.SetColumn(34, "255.255.255.255");
    EXPECT_TRUE(FilterOf({onServer})->Matches(m_Session, true));
    EXPECT_FALSE(FilterOf({onServer})->Matches(m_Session, false));
    EXPECT_EQ(FilterOf({onServer})->GetRequiredSecurityLevel(m_Session), kSecurityNone);
    m_Session.SetColumn(34, "10.0.0.2");
    EXPECT_FALSE(FilterOf({onServer})->Matches(m_Session, true));
    EXPECT_EQ(FilterOf({onServer})->GetRequiredSecurityLevel(m_Session), kSecurityRefused);
    m_Session.SetColumn(34, "10.0.0.1");
    EXPECT_TRUE(FilterOf({onServer})->Matches(m_Session, false));
}

// Throws for whichever field is read, so a check that passes with this entry shows that no field
// was read or that the exception was handled.
class ThrowingEntry : public CacheEntryColumns {
  public:
    void GetColumn(int, CKVDataObject&) const override { throw std::runtime_error("the entry is gone"); }
};

// When a variable cannot be fetched, the result depends on what the filter is for and not on Not.
// Asked whether all criteria hold, the filter says no and nothing is granted; asked whether any
// holds, it says yes and a ban takes effect.
TEST_F(RequestCriterionTest, AFailingVariableRefusesBansAndPurgesNothing) {
    m_Session.m_ThrowingColumn = 15;
    const auto onURL = On(15, 3, Text("games"));
    const auto negatedOnURL = On(15, 3, Text("games"), true);
    // The negated criterion is included because treating the failure as a plain false and then
    // inverting it would grant the request.
    for (const auto& settings : {onURL, negatedOnURL}) {
        EXPECT_FALSE(FilterOf({settings})->Matches(m_Session, true));
        EXPECT_TRUE(FilterOf({settings})->Matches(m_Session, false));
        EXPECT_EQ(FilterOf({settings})->GetRequiredSecurityLevel(m_Session), kSecurityRefused);
        CRequestFilterCollection collection;
        collection.AddTail(FilterOf({settings}));
        EXPECT_FALSE(collection.Matches(m_Session));
        EXPECT_EQ(collection.GetRequiredSecurityLevel(m_Session), kSecurityRefused);
    }

    // Through a recipient: the request filters refuse, the ban list bans.
    for (DWORD CRecipient::*flag : {&CRecipient::m_SpecifyRequest, &CRecipient::m_SpecifyBan}) {
        // Both filters are filled on each pass and the flag decides which one is consulted. The
        // two passes end in the same refusal for opposite reasons: the request filters do not
        // match, whereas the ban filter does.
        CRecipient recipient;
        recipient.*flag = 1;
        recipient.m_RequestFilter.AddTail(FilterOf({negatedOnURL}));
        recipient.m_BanFilter.m_Criteria.AddTail(Criterion(onURL));
        EXPECT_FALSE(recipient.Matches(m_Session, RightsCheckStage::WithRequest));
        EXPECT_EQ(recipient.GetRequiredSecurityLevel(m_Session, RightsCheckStage::WithRequest),
                  kSecurityRefused);
    }

    CRequestFilter purge;
    // Containing the empty text, negated, reads field 0 and meets the exception. The filter must
    // then answer false, so that an entry that cannot be read is kept.
    purge.m_Criteria.AddTail(std::make_unique<CCachePurgeCriterion>(On(0, 3, Text(""), true)));
    EXPECT_FALSE(purge.MatchesCacheEntry(ThrowingEntry()));
    CRequestFilterCollection purges;
    purges.AddTail(std::make_unique<CRequestFilter>());
    purges.AddTail(FilterOf({}));
    EXPECT_TRUE(purges.MatchesCacheEntry(ThrowingEntry()));  // an empty filter asks nothing
    // The empty filters have to go first. One matching filter is enough for the collection, so
    // they would hide the failing one added next.
    purges.RemoveAll();
    auto failing = std::make_unique<CRequestFilter>();
    failing->m_Criteria.AddTail(std::make_unique<CCachePurgeCriterion>(On(0, 3, Text(""), true)));
    purges.AddTail(std::move(failing));
    EXPECT_FALSE(purges.MatchesCacheEntry(ThrowingEntry()));
}

// Fills fields 0, 2 and 5 and leaves the passed value alone for other numbers, which is how a
// criterion sees an unset field.
class Entry : public CacheEntryColumns {
  public:
    void GetColumn(int field, CKVDataObject& value) const override {
        switch (field) {
            case 0:
                value.SetString("http://example/big.iso");
                break;
            case 2:
                // Greater than the signed 32-bit maximum of 2,147,483,647, so the size has to be
                // handled as unsigned.
                value.SetDWORD(3'000'000'000u);
                break;
            case 5:
                value.SetDouble(9e9);  // ten hits of 900 MB: past 32 bits
                break;
            default:
                break;
        }
    }
};

// Purge criteria follow the same rules of kind and negation as request criteria, but read their
// fields from the cache entry. Field 5 is a double: 9e9 is greater than 4294967296.0, while an
// unsigned Value of 1 does not compare with it at all. Field 7 is known but unset and counts as
// empty; field 9 is unknown and fails even when negated.
TEST_F(RequestCriterionTest, CachePurgeCriteria) {
    const Entry entry;
    struct Case {
        const char* what;
        RequestCriterionSettings settings;
        bool holds;
    };
    const Case cases[] = {
        {"URL ends with", On(0, 5, Text(".ISO")), true},
        {"URL does not contain", On(0, 3, Text("news"), true), true},
        {"size less than", On(2, 2, Unsigned(4'000'000'000u)), true},
        {"hits times size greater, a double", On(5, 1, Double(4294967296.0)), true},
        {"hits times size against an unsigned", On(5, 1, Unsigned(1)), false},
        {"is TRUE never holds", On(5, 7, Kind(4)), false},
        {"an unset field is empty", On(7, 6, Text("")), true},
        {"an unknown field", On(9, 6, Text("")), false},
        {"an unknown field, negated", On(9, 6, Text(""), true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CCachePurgeCriterion(c.settings).MatchesCacheEntry(entry), c.holds);
    }
    CRequestFilter filter;
    filter.m_Criteria.AddTail(std::make_unique<CCachePurgeCriterion>(On(0, 5, Text(".iso"))));
    EXPECT_TRUE(filter.MatchesCacheEntry(entry));
    // This criterion has the same settings as the purge criterion next to it and differs only in
    // class. It cannot be asked about a cache entry, and since all criteria must hold, the filter
    // now fails.
    filter.m_Criteria.AddTail(Criterion(On(0, 5, Text(".iso"))));  // not a cache-purge criterion
    EXPECT_FALSE(filter.MatchesCacheEntry(entry));
    // With no filters nothing is purged, although a collection that holds an empty filter matches
    // any entry.
    CRequestFilterCollection empty;
    EXPECT_FALSE(empty.MatchesCacheEntry(entry));
}

// Text Values are quoted and numbers are not. Not is put in front of an ordinary criterion, but
// group and dialer texts carry the negation in their own wording. A name is inserted as it stands,
// so the %s in "100%s" survives. Variable 99 and comparison 40 have no texts, which leaves only
// their separating spaces before "x".
TEST_F(RequestCriterionTest, Descriptions) {
    struct Case {
        RequestCriterionSettings settings;
        const char* text;
    };
    CKVDataObject yesNo = Kind(4);
    const Case cases[] = {
        {On(15, 3, Text("games")), "HTTP URL contains \"games\""},
        {On(15, 3, Text("games"), true), "Not HTTP URL contains \"games\""},
        {On(18, 4, Text("curl"), false, "User-Agent"), "HTTP Header field User-Agent begins with \"curl\""},
        {On(5, 1, Int(-1)), "User: Authentication level greater than -1"},
        {On(1, 0, Unsigned(80)), "Client port number equals 80"},
        {On(29, 7, yesNo), "Is non-proxy request is TRUE"},
        {On(35, 0, Int(6)), "IP Protocol Number equals 6"},
        {On(32, 0, Kind(5), false, "Staff"), "User is member of group Staff"},
        {On(32, 0, Kind(5), true, "100%s"), "User is not member of group 100%s"},
        {On(33, 0, Kind(5), false, "Office"), "Dialer Office is on line"},
        {On(33, 0, Kind(5), true, "Office"), "Dialer Office is not on line"},
        {On(99, 40, Text("x")), "  \"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRequestCriterion(c.settings).GetDescription(), c.text);
    }
    EXPECT_EQ(CCachePurgeCriterion(On(5, 1, Double(1e10))).GetDescription(),
              "Hit count times file size (bytes) greater than 1e+10");
    EXPECT_EQ(CCachePurgeCriterion(On(2, 2, Unsigned(100), true)).GetDescription(),
              "Not  Cachefile size (bytes) less than 100");
    EXPECT_EQ(CCachePurgeCriterion(On(0, 3, Text("x"))).GetDescription(), "URL contains \"x\"");
}

TEST_F(RequestCriterionTest, ATranslationWithoutTheTextsPlaceholderIsNotUsed) {
    // Text 32069 lacks the %s that takes the group's name, so the English text is used in its
    // place. Text 32071 has it and becomes "Verbindung Office steht". The choice is made for each
    // text and not for the whole library.
    SetCurrentResourceLibrary(
        ResourceLibrary::FromText("32069=Mitglied der Gruppe\n"
                                  "32071=Verbindung %s steht\n"));
    EXPECT_EQ(CRequestCriterion(On(32, 0, Kind(5), false, "Staff")).GetDescription(),
              "User is member of group Staff");
    EXPECT_EQ(CRequestCriterion(On(33, 0, Kind(5), false, "Office")).GetDescription(),
              "Verbindung Office steht");
    // The current library is set for the whole program, so it has to be taken back or later tests
    // would see the German texts. The checks above are EXPECTs, which do not leave the test when
    // they fail, so this line is still reached.
    SetCurrentResourceLibrary(nullptr);
}

}  // namespace
}  // namespace kelvane::test
