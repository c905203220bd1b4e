// CUser: its registry form (currency halves, stored and older passwords, defaults) and archive form.

#include "policy/user.h"

#include <gtest/gtest.h>

#include "foundation/diagnostics.h"
#include "foundation/stored_password.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

constexpr const char* kBobKey = "UserDatabase\\Bob";

// A user with every field away from its default.
CUser FilledUser() {
    // The arguments are name, real name, password and description. The counters and the traffic
    // rates each get different values, so a mix-up between neighbours in saving or loading shows.
    CUser user("Bob", "Bob Baker", "s3cret pass", "the night shift");
    user.m_ClientSendTraffic = 1;
    user.m_ClientRecvTraffic = 2;
    user.m_NonClientSendTraffic = 3;
    user.m_NonClientRecvTraffic = 4;
    // The largest 32-bit value, which would come back changed if it passed through a signed or
    // narrower conversion that clamps.
    user.m_TimeOnLine = 0xFFFFFFFF;
    user.m_ClientSendTrafficRate = CCurrency::FromUnits(1, 5);
    // Needs both halves: Hi is 1 and Lo is 2, so losing or swapping either one changes the amount.
    user.m_ClientRecvTrafficRate = CCurrency::FromCount(0x1'0000'0002);
    user.m_NonClientSendTrafficRate = CCurrency::FromCount(3);
    user.m_NonClientRecvTrafficRate = CCurrency::FromCount(4);
    user.m_TimeRate = CCurrency::FromUnits(-2);
    user.m_OpeningBalance = CCurrency::FromUnits(100);
    user.m_ClosingBalance = CCurrency::FromCount(-123'456'789'012);
    user.m_AccountEnabled = 0;
    user.m_UserCannotChangePassword = 1;
    user.m_UserMustChangePassword = 1;
    user.m_AuditUser = 1;
    user.m_AuditOptions = 0x2D;
    return user;
}

// The checks do not stop at the first difference, so one run lists all fields that differ. A field
// added to CUser needs a line here and a value in FilledUser, or the round-trip tests will not
// notice that it is lost. Whether the account can log on is not compared.
void ExpectSameFields(const CUser& a, const CUser& b) {
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetDescription(), b.GetDescription());
    EXPECT_EQ(a.m_RealName, b.m_RealName);
    EXPECT_EQ(a.m_Password, b.m_Password);
    EXPECT_EQ(a.m_ClientSendTraffic, b.m_ClientSendTraffic);
    EXPECT_EQ(a.m_ClientRecvTraffic, b.m_ClientRecvTraffic);
    EXPECT_EQ(a.m_NonClientSendTraffic, b.m_NonClientSendTraffic);
    EXPECT_EQ(a.m_NonClientRecvTraffic, b.m_NonClientRecvTraffic);
    EXPECT_EQ(a.m_TimeOnLine, b.m_TimeOnLine);
    EXPECT_EQ(a.m_ClientSendTrafficRate, b.m_ClientSendTrafficRate);
    EXPECT_EQ(a.m_ClientRecvTrafficRate, b.m_ClientRecvTrafficRate);
    EXPECT_EQ(a.m_NonClientSendTrafficRate, b.m_NonClientSendTrafficRate);
    EXPECT_EQ(a.m_NonClientRecvTrafficRate, b.m_NonClientRecvTrafficRate);
    EXPECT_EQ(a.m_TimeRate, b.m_TimeRate);
    EXPECT_EQ(a.m_OpeningBalance, b.m_OpeningBalance);
    EXPECT_EQ(a.m_ClosingBalance, b.m_ClosingBalance);
    EXPECT_EQ(a.m_AccountEnabled, b.m_AccountEnabled);
    EXPECT_EQ(a.m_UserCannotChangePassword, b.m_UserCannotChangePassword);
    EXPECT_EQ(a.m_UserMustChangePassword, b.m_UserMustChangePassword);
    EXPECT_EQ(a.m_AuditUser, b.m_AuditUser);
    EXPECT_EQ(a.m_AuditOptions, b.m_AuditOptions);
}

using UserRegistryTest = AccountTest;

TEST_F(UserRegistryTest, RoundTripKeepsEveryFieldWithNegativeAmountsAsHiLoHalves) {
    CUser saved = FilledUser();
    saved.SaveToRegistry(kBobKey);

    EXPECT_EQ(ConfigGetString(kBobKey, "Type", ""), "User");
    EXPECT_EQ(ConfigGetDWORD(kBobKey, "ClosingBalanceHi", 0), 0xFFFFFFE3u);  // -123456789012 >> 32
    // The shift rounds down, so Hi is -29 and Lo is what must be added back: 29 * 4294967296 -
    // 123456789012 = 1097262572, or 0x4166E5EC. Lo is therefore positive even for a negative
    // amount.
    EXPECT_EQ(ConfigGetDWORD(kBobKey, "ClosingBalanceLo", 0), 0x4166E5ECu);
    // The rate of -2 is a count of -20000, whose upper half is nothing but sign bits. Writing zero
    // here would load as a large positive rate.
    EXPECT_EQ(ConfigGetDWORD(kBobKey, "TimeRateHi", 0), 0xFFFFFFFFu);
    EXPECT_EQ(ConfigGetDWORD(kBobKey, "ClientRecvTrafficRateHi", 0), 1u);
    const std::string stored = ConfigGetString(kBobKey, "Password", "");
    // The stored form is 80 uppercase hexadecimal digits, or 40 bytes, although this password has
    // only 11 characters.
    ASSERT_EQ(stored.size(), 80u);
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);

    // Starts from a default user, so each value that FilledUser changed can only match if it was
    // read from the registry.
    CUser loaded;
    loaded.LoadFromRegistry(kBobKey);
    ExpectSameFields(loaded, saved);
}

TEST_F(UserRegistryTest, ValuesAreWrittenInTheirDocumentedOrder) {
    CUser user("Bob", "", "", "");
    user.SaveToRegistry(kBobKey);
    std::vector<std::string> names;
    // The list holds the text values too, such as Name and Password, in the order they were
    // written. Each amount takes two entries, Hi before Lo, and the balances come before the
    // rates, unlike in the archive form.
    for (const auto& [name, value] : DwordValues(kBobKey)) {
        names.push_back(name);
    }
    const std::vector<std::string> expected{"Name",
                                            "Description",
                                            "Type",
                                            "RealName",
                                            "Password",
                                            "ClientSendTraffic",
                                            "ClientRecvTraffic",
                                            "NonClientSendTraffic",
                                            "NonClientRecvTraffic",
                                            "TimeOnLine",
                                            "OpeningBalanceHi",
                                            "OpeningBalanceLo",
                                            "ClosingBalanceHi",
                                            "ClosingBalanceLo",
                                            "ClientSendTrafficRateHi",
                                            "ClientSendTrafficRateLo",
                                            "ClientRecvTrafficRateHi",
                                            "ClientRecvTrafficRateLo",
                                            "NonClientSendTrafficRateHi",
                                            "NonClientSendTrafficRateLo",
                                            "NonClientRecvTrafficRateHi",
                                            "NonClientRecvTrafficRateLo",
                                            "TimeRateHi",
                                            "TimeRateLo",
                                            "AccountEnabled",
                                            "UserCannotChangePassword",
                                            "UserMustChangePassword",
                                            "AuditUser",
                                            "AuditOptions"};
    EXPECT_EQ(names, expected);
}

TEST_F(UserRegistryTest, MissingValuesTakeTheirDefaults) {
    ConfigSetString(kBobKey, "Name", "Bob");
    CUser loaded;
    // These two start away from their defaults, so the load must overwrite them with the defaults
    // and not just leave missing values alone.
    loaded.m_AccountEnabled = 0;
    loaded.m_AuditOptions = 9;
    loaded.LoadFromRegistry(kBobKey);
    ExpectSameFields(loaded, CUser("Bob", "", "", ""));
    // The comparison above would also hold if a new user started out disabled, so the default is
    // pinned here as well.
    EXPECT_EQ(loaded.m_AccountEnabled, 1u);
}

TEST_F(UserRegistryTest, PasswordTextsThatAreNotTheStoredFormReadAsTheOlderScrambledForm) {
    // The lengths 79, 80 and 81 lie around the 80 digits of the stored form. The 80-character text
    // has the right length, but its first byte scrambles to 0x78 ^ 0x86 = 0xFE, which is no digit
    // or letter, so it must be read as the older form.
    const std::string passwords[] = {"old secret", "", std::string(80, 'x'), std::string(79, '7'),
                                     std::string(81, 'A')};
    for (const std::string& password : passwords) {
        std::string scrambled = password;
        ScrambleString(scrambled);
        ConfigSetString(kBobKey, "Password", scrambled.c_str());
        CUser loaded;
        loaded.LoadFromRegistry(kBobKey);
        EXPECT_EQ(loaded.m_Password, password) << password.size() << " characters";
    }
}

TEST_F(UserRegistryTest, PasswordTooLongForTheStoredFormKeepsTheOlderFormInsteadOfBecomingEmpty) {
    // The longest password that fits the stored form, the first that does not, and one with as
    // many characters as the stored form has digits. The last two must fall back to the older
    // form.
    const std::string passwords[] = {std::string(kMaxStoredPasswordLength, 'p'),
                                     std::string(kMaxStoredPasswordLength + 1, 'q'), std::string(80, 'r')};
    for (const std::string& password : passwords) {
        CUser user("Bob", "", password, "");
        user.SaveToRegistry(kBobKey);
        // Neither form may show the password as plain text; the load below proves that something
        // usable was stored.
        EXPECT_EQ(ConfigGetString(kBobKey, "Password", "").find(password), std::string::npos);
        CUser loaded;
        loaded.LoadFromRegistry(kBobKey);
        EXPECT_EQ(loaded.m_Password, password) << password.size() << " characters";
    }
}

TEST_F(UserRegistryTest, ALongPasswordKeepsEveryByteWhateverItsScrambledFormHolds) {
    // Byte 0x86 meets the first mask byte 0x86: the scrambled form starts with a zero byte.
    const std::string passwords[] = {"\x86" + std::string(40, 'p'), std::string(38, 'q') + "\xC3\xA9",
                                     std::string(200, '\xF6')};
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.size());
        CUser user("Bob", "", password, "");
        user.SaveToRegistry(kBobKey);
        CUser loaded;
        loaded.LoadFromRegistry(kBobKey);
        EXPECT_EQ(loaded.m_Password, password);
        // A password that cannot be decoded would lock the account, so this also shows that the
        // load did not take that path.
        EXPECT_TRUE(loaded.CanLogOn());
    }
}

TEST_F(UserRegistryTest, AStoredPasswordThatCannotBeDecodedLocksTheAccount) {
    // A length of 200 cannot fit in the 40 bytes that 80 digits hold. The other texts have the
    // right length and consist of letters and digits, so they count as damaged stored forms and
    // not as older scrambled passwords.
    const std::string forms[] = {
        // The stored form with a length byte of 200.
        "F50E6F80A174C8124F78D2F9D2890A473F7DC49814E12700668E79423C7D9D4336DDD9BE7262DD07",
        // Eighty letters and digits that are not all hexadecimal digits.
        "G50E6F80A174C8124F78D2F9D2890A473F7DC49814E12700668E79423C7D9D4336DDD9BE7262DD07",
        std::string(80, 'Z'),
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        ConfigSetString(kBobKey, "Name", "Bob");
        ConfigSetString(kBobKey, "Password", form.c_str());
        std::vector<std::string> lines;
        SetDiagnosticSink([&lines](const std::string& line) { lines.push_back(line); });
        CUser loaded;
        loaded.LoadFromRegistry(kBobKey);
        // The sink holds a reference to lines, which ends with this pass of the loop. It is
        // removed before the first ASSERT, because a failing ASSERT returns at once and would
        // leave the sink pointing at a dead vector.
        SetDiagnosticSink(nullptr);
        // The password is left empty, so the refusal to log on is what keeps the account from
        // opening with an empty password.
        EXPECT_FALSE(loaded.CanLogOn());
        EXPECT_TRUE(loaded.m_Password.empty());
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was reported.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("\"Bob\""), std::string::npos) << lines.back();
        // Saving the account keeps what was stored, rather than an empty password that would open it.
        loaded.SaveToRegistry(kBobKey);
        EXPECT_EQ(ConfigGetString(kBobKey, "Password", ""), form);
    }
}

TEST_F(UserRegistryTest, SaveCountersWritesOnlyCountersAndBalances) {
    CUser user = FilledUser();
    // The key starts out empty, so the names found below are all that this call writes. A changed
    // rate, flag or password needs SaveToRegistry to be kept.
    user.SaveCounters(kBobKey);
    std::vector<std::string> names;
    for (const auto& [name, value] : DwordValues(kBobKey)) {
        names.push_back(name);
    }
    const std::vector<std::string> expected{
        "ClientSendTraffic",    "ClientRecvTraffic", "NonClientSendTraffic",
        "NonClientRecvTraffic", "TimeOnLine",        "OpeningBalanceHi",
        "OpeningBalanceLo",     "ClosingBalanceHi",  "ClosingBalanceLo"};
    EXPECT_EQ(names, expected);
}

TEST(UserArchive, BytesFollowTheFieldOrderWithThePasswordScrambled) {
    CUser user("Bob", "Bob B", "pw", "d");
    user.m_ClientSendTraffic = 1;
    user.m_ClientRecvTraffic = 2;
    user.m_NonClientSendTraffic = 3;
    user.m_NonClientRecvTraffic = 4;
    user.m_TimeOnLine = 5;
    user.m_ClientRecvTrafficRate = CCurrency::FromCount(-1);
    // Null differs from zero only in its status, which the archive writes as 2 ahead of the two
    // halves. The registry form has no entry for the status.
    user.m_TimeRate = CCurrency::Null();
    user.m_ClosingBalance = CCurrency::FromCount(0x1'0000'0007);
    user.m_UserMustChangePassword = 1;
    user.m_AuditOptions = 0x40;

    std::string scrambled = "pw";
    ScrambleString(scrambled);
    // If scrambling changed nothing, the comparison below could not tell a scrambled password from
    // a plain one.
    ASSERT_NE(scrambled, "pw");
    ByteBuilder expected;
    // The description comes second here, though it is the last constructor argument.
    expected.Text("Bob").Text("d").Text("Bob B").Text(scrambled);
    expected.Dword(1).Dword(2).Dword(3).Dword(4).Dword(5);
    // Each amount is status, upper half, lower half. The five rates come first, then the opening
    // and closing balance; a count of -1 sets all bits in both halves.
    expected.Currency(0, 0, 0).Currency(0, 0xFFFFFFFF, 0xFFFFFFFF).Currency(0, 0, 0).Currency(0, 0, 0);
    expected.Currency(2, 0, 0).Currency(0, 0, 0).Currency(0, 1, 7);
    expected.Dword(1).Dword(0).Dword(1).Dword(0).Dword(0x40);
    EXPECT_EQ(Stored(user), expected.Bytes());

    CUser loaded;
    // Loads the bytes built by hand, not those from Stored, so a mistake shared by saving and
    // loading cannot hide.
    ASSERT_TRUE(LoadFrom(loaded, expected.Bytes()));
    ExpectSameFields(loaded, user);
}

TEST(UserArchive, InputThatEndsEarlyThrows) {
    CUser user = FilledUser();
    std::vector<BYTE> bytes = Stored(user);
    // Takes one byte off the last field, m_AuditOptions, so everything before it is still complete
    // and only the final read runs short.
    bytes.pop_back();
    CUser loaded;
    EXPECT_FALSE(LoadFrom(loaded, bytes));
}

// The comparison is exact: case matters, a trailing space is not trimmed, and an empty name
// matches nobody here.
TEST(UserMembership, OnlyTheExactOwnNameIsAMember) {
    CUser user("Administrator", "", "", "");
    EXPECT_TRUE(user.IsMember("Administrator"));
    EXPECT_FALSE(user.IsMember("administrator"));
    EXPECT_FALSE(user.IsMember("Administrator "));
    EXPECT_FALSE(user.IsMember(""));
}

}  // namespace
}  // namespace kelvane::test
