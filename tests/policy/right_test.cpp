// CRight and CEngineRights: the default-right modes, the walk over the recipients, IsAllowed, the
// registry and archive forms, fixed RightTypes, and the engine's default grantees.

#include "policy/right.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/diagnostics.h"
#include "tests/support/rights_fixture.h"

namespace kelvane::test {
namespace {

using Stage = RightsCheckStage;
using Names = std::vector<std::string>;

// Gives the tests direct access to the engine's own access right and to the recipient names of a
// right, so that they can change the default side and check the stored order without going through
// the registry.
class RightTest : public RightsTest {
  protected:
    // Returns the right that the engine itself holds, not a copy, so recipients and modes set
    // through it last until the end of the test. GetRight answers null for a type the engine does
    // not keep, such as 11, so this shortcut suits only a type that it does keep.
    CRight& DefaultAccess() { return *m_Engine.m_Rights.GetRight(kRightAccess); }

    // Copies the names in list order while holding the list's lock, so that callers can compare
    // them after it is released. The unchecked cast relies on the list holding CRecipient objects
    // only, which is why an archive load has to refuse other classes.
    static Names RecipientNames(const CRight& right) {
        std::lock_guard lock(right.m_Recipients);
        Names names;
        for (const auto& element : right.m_Recipients.GetElements()) {
            names.push_back(static_cast<const CRecipient&>(*element).m_UserName);
        }
        return names;
    }
};

// Mode 0 keeps the default right out of the answer, so the empty list decides alone. The result 3
// lies above the levels 0 to 2 at which a session can be granted, and stands for a refusal.
TEST_F(RightTest, NoRecipientsRefuses) {
    CRight right(kRightShutdown);
    right.SetIncludeDefaultRights(0);
    auto session = Session("alice", 2, 2);
    EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), 3u);
    EXPECT_FALSE(right.IsAllowed(session, Stage::WithRequest));
}

// One row of the mode table. The value 3 is special in both minimum columns, because no recipient
// with that level is built: the default side gets a group that alice is not in, and the own side
// stays empty. Both are ways to refuse.
struct ModeCase {
    const char* what;
    DWORD rightType;
    DWORD mode;
    DWORD defaultMinimum;  // 3: the default access right holds only "Administrators"
    DWORD ownMinimum;      // 3: the right has no recipient
    DWORD expected;
};

// With 3 as the highest answer, mode 1 is the minimum of the two answers and mode 2 the maximum.
// Default 2 and own 1 give 1 in mode 1, default 1 and own 2 give 2 in mode 2, and a refusal loses
// under the minimum but wins under the maximum. A type without a default right behaves as if the
// default had answered 3, so mode 2 refuses there even though the own recipient grants at 0.
TEST_F(RightTest, RequiredLevelByDefaultRightMode) {
    const ModeCase cases[] = {
        {"mode 0 ignores the default", kRightAccess, 0, 0, 2, 2},
        {"mode 0 without recipients", kRightAccess, 0, 0, 3, 3},
        {"mode 1: the default grants at 0", kRightAccess, 1, 0, 2, 0},
        {"mode 1: the lower of the two", kRightAccess, 1, 2, 1, 1},
        {"mode 1: the default alone", kRightAccess, 1, 1, 3, 1},
        {"mode 1: the default refuses, the own grants", kRightAccess, 1, 3, 1, 1},
        {"mode 2: the higher of the two", kRightAccess, 2, 1, 2, 2},
        {"mode 2: the default must grant", kRightAccess, 2, 3, 0, 3},
        {"mode 2: the own must grant", kRightAccess, 2, 0, 3, 3},
        {"mode 2 without a default right", kRightActivityMonitor, 2, 0, 0, 3},
        {"mode 1 without a default right", kRightActivityMonitor, 1, 0, 1, 1},
        {"another mode: the recipients alone", kRightAccess, 7, 0, 2, 2},
    };
    for (const auto& c : cases) {
        CRight& defaultAccess = DefaultAccess();
        // The engine's right outlives each pass of the loop, so it is emptied first. Otherwise an
        // Everyone at level 0 from an earlier row would go on answering for the later ones.
        defaultAccess.m_Recipients.RemoveAll();
        defaultAccess.AddRecipient(c.defaultMinimum == 3 ? For("Administrators")
                                                         : Everyone(c.defaultMinimum));
        CRight right(c.rightType);
        right.SetIncludeDefaultRights(c.mode);
        if (c.ownMinimum != 3) {
            right.AddRecipient(Everyone(c.ownMinimum));
        }
        // Alice stays at level 0 in each row, even where 2 is expected: the method tells which
        // level the request needs, not whether the session has reached it.
        auto session = Session("alice", 0);
        EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), c.expected) << c.what;
    }
}

// The logon level serves as the witness. Asking the Administrators recipient about alice lowers
// her level from 1 to 0, so a level that is still 1 shows that the right's own list was not asked.
// A new right is in mode 1, hence the default comes first here without a call to
// SetIncludeDefaultRights.
TEST_F(RightTest, ADefaultRightThatGrantsAtZeroLeavesTheRecipientsUnasked) {
    DefaultAccess().AddRecipient(Everyone());
    CRight right(kRightAccess);
    right.AddRecipient(For("Administrators"));  // would make alice log on again
    auto session = Session("alice", 1, 1);
    EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), 0u);
    EXPECT_EQ(session.GetLogonLevel(), 1u);

    // The counter-check: with the default switched off, the same recipient is asked, the answer is
    // 1 and the level drops to 0. Without this half, the test above would also pass if asking had
    // no side effect at all.
    CRight own(kRightAccess);
    own.SetIncludeDefaultRights(0);
    own.AddRecipient(For("Administrators"));
    EXPECT_EQ(own.GetRequiredSecurityLevel(session, Stage::WithRequest), 1u);
    EXPECT_EQ(session.GetLogonLevel(), 0u);
}

// The first recipient answers 2, so the walk goes on in search of a lower level. The second
// answers 0, which nothing can beat, and the walk ends there. Asking the third would change the
// session, so stopping early is more than a saving of time.
TEST_F(RightTest, WalkStopsAtTheFirstRecipientThatGrantsAtZero) {
    CRight right(kRightShutdown);
    right.SetIncludeDefaultRights(0);
    right.AddRecipient(Everyone(2));
    right.AddRecipient(Everyone());
    right.AddRecipient(For("Administrators"));
    auto session = Session("alice", 1, 1);
    EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), 0u);
    EXPECT_EQ(session.GetLogonLevel(), 1u);  // the third recipient was not asked
}

// Being asked as a default resets the mode to 0, and the change stays in the object: the 2 set
// before the call reads 0 after it. If the right kept its mode, its own search for a default would
// lead back to itself.
TEST_F(RightTest, AskingADefaultRightMakesItStopDeferring) {
    CRight& defaultAccess = DefaultAccess();
    defaultAccess.SetIncludeDefaultRights(2);
    defaultAccess.AddRecipient(Everyone(1));
    CRight right(kRightAccess);
    auto session = Session("alice", 0);
    EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), 1u);
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 0u);

    // The engine's access right is its own default right: it answers from its recipients.
    defaultAccess.SetIncludeDefaultRights(2);
    EXPECT_EQ(defaultAccess.GetRequiredSecurityLevel(session, Stage::WithRequest), 1u);
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 0u);
    // IsAllowed is a second way in and has to apply the same reset, so the mode is set once more
    // before it is called. Level 1 is just enough for the recipient that asks for 1.
    defaultAccess.SetIncludeDefaultRights(1);
    auto atOne = Session("alice", 1);
    EXPECT_TRUE(defaultAccess.IsAllowed(atOne, Stage::WithRequest));
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 0u);
}

// IsAllowed judges by the level the session has now, so a recipient that asks for level 2 counts
// as a refusal for alice at 0. In the last two rows both sides hold recipients that would grant,
// and the level is 2, yet the answer is no: a disabled or unknown account is refused whatever the
// recipients say.
TEST_F(RightTest, IsAllowedByModeUserAndLevel) {
    struct Case {
        const char* what;
        const char* user;
        DWORD level;
        DWORD mode;
        bool defaultGrants;
        bool ownGrants;
        bool expected;
    };
    const Case cases[] = {
        {"own recipient grants", "alice", 0, 0, false, true, true},
        {"nothing grants", "alice", 0, 0, true, false, false},
        {"mode 1: the default grants", "alice", 0, 1, true, false, true},
        {"mode 1: the own grants", "alice", 0, 1, false, true, true},
        {"mode 2: both grant", "alice", 0, 2, true, true, true},
        {"mode 2: the default refuses", "alice", 0, 2, false, true, false},
        {"disabled user", "mallory", 2, 1, true, true, false},
        {"unknown user", "nobody", 2, 1, true, true, false},
    };
    for (const auto& c : cases) {
        CRight& defaultAccess = DefaultAccess();
        defaultAccess.m_Recipients.RemoveAll();
        defaultAccess.AddRecipient(c.defaultGrants ? Everyone() : For("Administrators"));
        CRight right(kRightAccess);
        right.SetIncludeDefaultRights(c.mode);
        // A refusing right is not left empty: it holds Everyone at level 2, out of reach for alice
        // at 0, and a name that is not hers. A granting one also names mallory, so the refusal in
        // the disabled row cannot come from a recipient that is missing.
        right.AddRecipient(c.ownGrants ? For("alice") : Everyone(2));
        right.AddRecipient(c.ownGrants ? For("mallory") : For("nobody"));
        auto session = Session(c.user, c.level);
        EXPECT_EQ(right.IsAllowed(session, Stage::WithRequest), c.expected) << c.what;
    }
}

TEST_F(RightTest, IsAllowedKeepsTheAccountDatabaseFreeDuringTheWalk) {
    // Another thread that holds a right's recipient list and then wants the account database (the
    // lock order) must never meet an IsAllowed that holds the database while it waits for the list.
    CRight right(kRightShutdown);
    right.SetIncludeDefaultRights(0);
    right.AddRecipient(For("Administrators"));
    std::atomic<bool> stop{false};
    // Takes the two locks over and over in the permitted order, list first and accounts second. An
    // IsAllowed that took them the other way round would sooner or later block against this
    // thread, so a broken order shows as a test that never ends, not as a failed expectation.
    std::thread orderly([&] {
        while (!stop) {
            std::lock_guard list(right.m_Recipients);
            std::lock_guard accounts(Accounts());
        }
    });
    // The user's name differs from the recipient's, so the grant depends on group membership and
    // thus on the account database, the lock that the other thread competes for.
    auto session = Session("Administrator", 0);
    // A single call would seldom fall into the short moment when the other thread holds just one
    // of the locks; many calls make such a meeting likely.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(right.IsAllowed(session, Stage::WithRequest));
    }
    // The flag has to be set before the join, as the thread ends only when it reads it. The join
    // in turn has to come before the end of the test, because the thread uses the right and the
    // flag by reference.
    stop = true;
    orderly.join();
}

// Twelve recipients take the numbers past one digit. In text order Recipient10 and Recipient11
// come before Recipient2, so a load that took the subkeys as sorted text would yield user0, user1,
// user10, user11, user2 and so on.
TEST_F(RightTest, RegistryFormKeepsTheOrderOfTwelveRecipients) {
    CRight right(kRightShutdown);
    right.SetDescription("Who stops it");
    right.SetIncludeDefaultRights(2);
    Names names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("user" + std::to_string(i));
        right.AddRecipientForUser(names.back());
    }
    ConfigSetDWORD("R\\Recipient40", "SpecifyUser", 1);  // left from an older save
    right.SaveToRegistry("R");
    // Twelve and not thirteen: the save has to remove the leftover Recipient40, or the next load
    // would bring back a recipient that the right no longer has.
    EXPECT_EQ(Subkeys("R").size(), 12u);
    // The fallback 99 differs from the expected values, so a value that was never written cannot
    // pass for a stored one.
    EXPECT_EQ(ConfigGetDWORD("R", "RightType", 99), kRightShutdown);
    EXPECT_EQ(ConfigGetString("R", "Description", ""), "Who stops it");
    EXPECT_EQ(ConfigGetDWORD("R", "IncludeDefaultRights", 99), 2u);
    EXPECT_EQ(ConfigGetString("R\\Recipient11", "UserName", ""), "user11");

    CRight loaded;
    loaded.AddRecipientForUser("kept");
    // A registry load appends to the recipients already present, so "kept" stays in front. Loading
    // twice into one right would therefore double its list, unlike an archive load, which replaces
    // it.
    loaded.LoadFromRegistry("R");
    Names expected{"kept"};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(RecipientNames(loaded), expected);
    EXPECT_EQ(loaded.GetRightType(), kRightShutdown);
    EXPECT_EQ(loaded.GetDescription(), "Who stops it");
    EXPECT_EQ(loaded.GetIncludeDefaultRights(), 2u);

    // A key that does not exist is no error: the right ends up in mode 1 with an empty
    // description, and so defers to a default right if its type has one.
    CRight missing;
    missing.LoadFromRegistry("Missing");
    EXPECT_EQ(missing.GetIncludeDefaultRights(), 1u);
    EXPECT_EQ(missing.GetDescription(), "");
}

// A type given to the constructor is fixed, and neither form of load may change it. The type
// selects the default right that is asked, so a stored value that took over could open a system
// right to those the access right admits. Only a right built without a type takes the stored one.
TEST_F(RightTest, FixedRightTypeSurvivesLoads) {
    ConfigSetDWORD("R", "RightType", kRightAccess);  // would make a system right defer to "Everyone"
    CRight shutdown(kRightShutdown);
    shutdown.LoadFromRegistry("R");
    EXPECT_EQ(shutdown.GetRightType(), kRightShutdown);

    CRight uploaded(kRightAccess);
    uploaded.AddRecipient(Everyone());
    // The description follows the type that the right keeps, not the one in the archive. Had the
    // archive's type counted, the text would be the one for access to services.
    CRight system(kRightUserAdd);
    ASSERT_TRUE(LoadFrom(system, Stored(uploaded)));
    EXPECT_EQ(system.GetRightType(), kRightUserAdd);
    EXPECT_EQ(system.GetDescription(), "Users can create and edit users");

    CRight free;
    ASSERT_TRUE(LoadFrom(free, Stored(uploaded)));
    EXPECT_EQ(free.GetRightType(), kRightAccess);
}

TEST_F(RightTest, ArchiveFormAndTheDescriptionRule) {
    CRight right(kRightScheduler);
    right.SetDescription("ignored on load");
    right.AddRecipient(Everyone());
    const std::vector<BYTE> bytes = Stored(right);
    // The head of the archive in order: the type, the description, the mode, here the 1 of a new
    // right, and the number of recipients as a 16-bit count.
    std::vector<BYTE> want =
        ByteBuilder().Dword(kRightScheduler).Text("ignored on load").Dword(1).Word(1).Bytes();
    // The class tag as MFC archives write it: 0xFFFF announces a class not yet seen in this
    // archive, then come the schema number 1 and the length of the name. The 10 characters of
    // "CRecipient" follow without a terminator.
    const auto tag = ByteBuilder().Word(0xFFFF).Word(1).Word(10).Bytes();
    want.insert(want.end(), tag.begin(), tag.end());
    const std::string className = "CRecipient";
    want.insert(want.end(), className.begin(), className.end());
    // The recipient's own bytes are taken from storing an equal one by itself, so this comparison
    // pins down the framing around the recipient and not its inner layout.
    const auto recipient = Stored(*Everyone());
    want.insert(want.end(), recipient.begin(), recipient.end());
    EXPECT_EQ(bytes, want);

    struct Case {
        DWORD rightType;
        const char* description;
    };
    // Types 0, 2, 10 and 12 have a fixed text that replaces whatever was stored. Types 11 and 40
    // have none, and there the receiver's earlier text stays. The text "sent" wins in no row: a
    // load reads it to keep its place in the archive but does not adopt it.
    const Case cases[] = {
        {0, "Users can access services"},
        {2, "Users can modify services"},
        {10, "Users can shutdown Kelvane"},
        {12, "Users can change Kelvane Scheduler"},
        {11, "kept"},
        {40, "kept"},
    };
    for (const auto& c : cases) {
        CRight source;
        source.SetRightType(c.rightType);
        source.SetDescription("sent");
        CRight loaded;
        loaded.SetDescription("kept");
        // The source has no recipients, so this name would still be in the list if an archive load
        // added to it instead of replacing it.
        loaded.AddRecipientForUser("replaced");
        ASSERT_TRUE(LoadFrom(loaded, Stored(source)));
        EXPECT_EQ(loaded.GetDescription(), c.description) << c.rightType;
        EXPECT_TRUE(RecipientNames(loaded).empty());
    }
}

// Code that walks the recipients, such as RecipientNames, casts each element without a check. A
// list of another class therefore has to fail as a whole and leave nothing behind.
TEST_F(RightTest, ArchiveRefusesRecipientsOfAnotherClass) {
    CLockableList foreign;
    foreign.AddTail(std::make_unique<CUser>("alice", "", "", ""));
    CArchive ar;
    // Type, description and mode are written by hand in the order a right stores them, so that the
    // class of the list's element is the only reason for the load to fail.
    ar.WriteDWORD(0);
    ar.WriteString("");
    ar.WriteDWORD(1);
    foreign.Serialize(ar);
    CRight loaded;
    EXPECT_FALSE(LoadFrom(loaded, ar.GetBuffer()));
    EXPECT_TRUE(RecipientNames(loaded).empty());
}

// The second call has to find the defaults in place and add nothing. A second round would show as
// a Recipient1 next to Recipient0.
TEST_F(RightTest, EngineRightsGetTheirDefaultsOnce) {
    CEngineRights& rights = m_Engine.m_Rights;
    rights.EnsureDefaultRights();
    rights.EnsureDefaultRights();
    rights.SaveToRegistry();
    EXPECT_EQ(ConfigGetString("DefaultRights\\Access\\Recipient0", "UserName", ""), "Everyone");
    EXPECT_EQ(ConfigGetDWORD("DefaultRights\\Access\\Recipient0", "SpecifyUser", 9), 0u);
    EXPECT_EQ(ConfigGetString("DefaultRights\\Access\\Recipient0", "Description", ""), "Unrestricted Rights");
    EXPECT_EQ(ConfigGetString("DefaultRights\\Access", "Description", ""), "Users can access services");
    EXPECT_EQ(Subkeys("DefaultRights\\Access"), (Names{"Recipient0"}));
    EXPECT_EQ(Subkeys("DefaultRights"), (Names{"Access", "Edit", "StartStop"}));
    EXPECT_EQ(Subkeys("SystemRights").size(), 9u);
    // Together with access, checked above, these eleven types account for the twelve keys: three
    // under DefaultRights and nine under SystemRights. Type 11 is left out because the engine
    // holds no right for it.
    for (const DWORD type : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u}) {
        const std::string key = CEngineRights::KeyOf(type);
        EXPECT_EQ(ConfigGetDWORD(key.c_str(), "RightType", 99), type) << key;
        EXPECT_EQ(ConfigGetString(key.c_str(), "Description", ""), EngineRightDescription(type)) << key;
        EXPECT_EQ(ConfigGetString((key + "\\Recipient0").c_str(), "UserName", ""), "Administrators") << key;
        EXPECT_EQ(ConfigGetDWORD((key + "\\Recipient0").c_str(), "SpecifyUser", 0), 1u) << key;
    }
    EXPECT_EQ(rights.GetRight(11), nullptr);
    // A system right has no default to defer to, so in mode 1 its own recipients decide alone.
    EXPECT_EQ(rights.GetDefaultRight(kRightUserAdd), nullptr);

    // A restart loads them; a stored RightType changes nothing, and a right with its description is
    // left alone.
    ConfigSetDWORD("SystemRights\\Shutdown", "RightType", kRightAccess);
    TestRightsEngine restarted;
    restarted.m_Accounts.CreateBuiltInAccounts();
    // The load has to come before the defaults. Since a registry load appends, a right that
    // already had its default grantee would end up with Administrators twice.
    restarted.m_Rights.LoadFromRegistry();
    restarted.m_Rights.EnsureDefaultRights();
    CRight& shutdown = *restarted.m_Rights.GetRight(kRightShutdown);
    EXPECT_EQ(shutdown.GetRightType(), kRightShutdown);
    EXPECT_EQ(RecipientNames(shutdown), (Names{"Administrators"}));
    auto administrator = TestSession(restarted, "Administrator", 1);
    auto guest = TestSession(restarted, "Guest", 1);
    EXPECT_TRUE(shutdown.IsAllowed(administrator, Stage::WithRequest));
    EXPECT_FALSE(shutdown.IsAllowed(guest, Stage::WithRequest));
    EXPECT_EQ(shutdown.GetRequiredSecurityLevel(guest, Stage::WithRequest), 3u);
}

// The service's right is empty and in mode 1, so Guest gets in only through the engine's access
// right, which EnsureDefaultRights has given to Everyone. Without that call both checks would
// refuse.
TEST_F(RightTest, ServiceAccessRightDefersToTheEngineDefault) {
    m_Engine.m_Rights.EnsureDefaultRights();
    CRight serviceAccess(kRightAccess);
    auto session = Session("Guest", 0);
    EXPECT_EQ(serviceAccess.GetRequiredSecurityLevel(session, Stage::BeforeRequest), 0u);
    EXPECT_TRUE(serviceAccess.IsAllowed(session, Stage::BeforeRequest));

    // A service that admits only the local network refuses other addresses.
    auto local = std::make_unique<CRecipient>();
    local->m_SpecifyLocation = 1;
    local->m_IncludedLocations = {"192.168.*"};
    // Mode 0 is what makes the restriction work. In mode 1 the lower answer wins, and the engine's
    // grant to Everyone at 0 would still admit each address.
    serviceAccess.SetIncludeDefaultRights(0);
    serviceAccess.AddRecipient(std::move(local));
    EXPECT_EQ(serviceAccess.GetRequiredSecurityLevel(session, Stage::BeforeRequest), 3u);
    auto inside = Session("Guest", 0, 0, "192.168.4.4");
    EXPECT_EQ(serviceAccess.GetRequiredSecurityLevel(inside, Stage::BeforeRequest), 0u);
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

class StoredCriteriaTest : public RightsTest {};

// Starts from registry values written by hand, not from a saved right, so that a mistake shared by
// save and load cannot hide. Each row then goes through load, decision and two saves.
TEST_F(StoredCriteriaTest, StoredCriteriaJudgeTheRequestAndSurviveSaves) {
    const std::string key = "Services\\Proxy\\AccessRights";
    struct Case {
        const char* flag;
        // The path below the right's key. A request filter has a numbered Filter level above its
        // criteria, while a ban holds its criteria directly.
        const char* criterion;
        const char* urlText;  // the criterion: the HTTP URL contains this
        const char* grantedURL;
        const char* refusedURL;
    };
    // The rows work in opposite directions: a match grants for the request filter and refuses for
    // the ban. The matching URLs spell the word as "Intranet" and "GAMES", so the comparison has
    // to ignore case.
    const Case cases[] = {
        {"SpecifyRequest", "\\Recipient0\\RequestFilter\\Filter0\\Criterion0", "intranet",
         "http://Intranet/a", "http://example/a"},
        {"SpecifyBan", "\\Recipient0\\BanFilter\\Criterion0", "games", "http://example/news",
         "http://example/GAMES/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // Both rows use the same key. Left in place, the request filter of the first row would
        // also apply in the second and refuse a URL without "intranet".
        ConfigDeleteKey(key.c_str());
        const std::string criterion = key + c.criterion;
        ConfigSetDWORD((key + "\\Recipient0").c_str(), c.flag, 1);
        ConfigSetString(criterion.c_str(), "Type", "CRequestCriterion");
        // The same 15 goes to SetColumn below. If the two differed, the criterion would look at a
        // column that the test never fills.
        ConfigSetDWORD(criterion.c_str(), "DataIndex", 15);
        ConfigSetDWORD(criterion.c_str(), "Comparison", 3);
        ConfigSetDWORD(criterion.c_str(), "DataType", 2);
        ConfigSetString(criterion.c_str(), "strData", c.urlText);
        CRight right(kRightAccess);
        right.SetIncludeDefaultRights(0);
        right.LoadFromRegistry(key);

        // Level 2 is high enough for the recipient, so a refusal below can come only from the
        // criterion.
        TestSession session = Session("alice", 2);
        session.SetColumn(15, c.grantedURL);
        EXPECT_TRUE(right.IsAllowed(session, Stage::WithRequest));
        session.SetColumn(15, c.refusedURL);
        EXPECT_FALSE(right.IsAllowed(session, Stage::WithRequest));
        EXPECT_EQ(right.GetRequiredSecurityLevel(session, Stage::WithRequest), kSecurityRefused);

        // Saving twice (which deletes the right's key first) keeps the criterion, with its text.
        right.SaveToRegistry(key);
        right.SaveToRegistry(key);
        EXPECT_EQ(ConfigGetString(criterion.c_str(), "strData", ""), c.urlText);
        EXPECT_EQ(ConfigGetString(criterion.c_str(), "Type", ""), "CRequestCriterion");
        // No description was written by hand: the save builds it from the criterion's own values,
        // which shows that they were read as meant.
        EXPECT_EQ(ConfigGetString(criterion.c_str(), "Description", ""),
                  std::string("HTTP URL contains \"") + c.urlText + "\"");
        EXPECT_EQ(ConfigGetDWORD((key + "\\Recipient0").c_str(), c.flag, 0), 1u);
    }
}

}  // namespace
}  // namespace kelvane::test
