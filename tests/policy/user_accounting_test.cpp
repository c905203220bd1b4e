// The accounting of a user: the charge formula as a table of cases, and the audit file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "foundation/log_format.h"
#include "policy/user.h"
#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

constexpr DWORD kMiB = 1048576;

// The table rows fill these fields by position, so swapping two of them would still compile but
// charge the wrong counter.
struct Counters {
    DWORD clientSend = 0;
    DWORD clientRecv = 0;
    DWORD nonClientSend = 0;
    DWORD nonClientRecv = 0;
    DWORD timeOnLine = 0;
};

// Raw counts of ten-thousandths, per MiB or, for time, per hour: 25000 is 2.5. The order matches
// Counters, and a negative rate gives a credit.
struct Rates {
    std::int64_t clientSend = 0;
    std::int64_t clientRecv = 0;
    std::int64_t nonClientSend = 0;
    std::int64_t nonClientRecv = 0;
    std::int64_t time = 0;
};

// UpdateBalance works from the fields of the user and leaves its result there, so every input is
// set before the call. A new user for each case keeps the rows independent.
CCurrency ClosingBalance(std::int64_t opening, const Counters& counters, const Rates& rates) {
    CUser user("Bob", "", "", "");
    user.m_OpeningBalance = CCurrency::FromCount(opening);
    user.m_ClientSendTraffic = counters.clientSend;
    user.m_ClientRecvTraffic = counters.clientRecv;
    user.m_NonClientSendTraffic = counters.nonClientSend;
    user.m_NonClientRecvTraffic = counters.nonClientRecv;
    user.m_TimeOnLine = counters.timeOnLine;
    user.m_ClientSendTrafficRate = CCurrency::FromCount(rates.clientSend);
    user.m_ClientRecvTrafficRate = CCurrency::FromCount(rates.clientRecv);
    user.m_NonClientSendTrafficRate = CCurrency::FromCount(rates.nonClientSend);
    user.m_NonClientRecvTrafficRate = CCurrency::FromCount(rates.nonClientRecv);
    user.m_TimeRate = CCurrency::FromCount(rates.time);
    user.UpdateBalance();
    return user.m_ClosingBalance;
}

// Use first becomes ten-thousandths of a MiB or of an hour; units times rate is then divided by
// 10000. In the first row 3 MiB are 30000 units and 1800 seconds are 5000, so the charges are
// 30000 * 5000 / 10000 = 15000 and 5000 * 20000 / 10000 = 10000, and 100000 - 25000 leaves 75000.
TEST(UserAccountingTest, TheChargeFormula) {
    // At 1 byte the units are 10000 / 1048576 = 0, so even this rate charges nothing. At a whole
    // MiB the product 10000 * kMax leaves the 64-bit range before it is divided by 10000, and the
    // balance becomes invalid although the quotient would fit.
    constexpr std::int64_t kMax = INT64_MAX;
    // Both steps truncate: 105 bytes give 1050000 / 1048576 = 1 unit, then 25000 / 10000 = 2, and
    // 60 seconds give 600000 / 3600 = 166. Rounding to the nearest would give 3 and 167.
    const struct {
        const char* name;
        std::int64_t opening;
        Counters counters;
        Rates rates;
        CCurrency closing;
    } cases[] = {
        {"3 MiB at 0.5 and 30 minutes at 2.0 from 10.0",
         100000,
         {0, 3 * kMiB, 0, 0, 1800},
         {0, 5000, 0, 0, 20000},
         CCurrency::FromCount(75000)},
        {"one MiB at 2.5", 0, {kMiB, 0, 0, 0, 0}, {25000, 0, 0, 0, 0}, CCurrency::FromCount(-25000)},
        {"one hour at 1.0", 0, {0, 0, 0, 0, 3600}, {0, 0, 0, 0, 10000}, CCurrency::FromCount(-10000)},
        {"1 byte costs nothing", 0, {1, 1, 1, 1, 0}, {kMax, kMax, kMax, kMax, 0}, CCurrency::FromCount(0)},
        {"105 bytes are one unit: 0.0002 at 2.5",
         0,
         {0, 0, 105, 0, 0},
         {0, 0, 25000, 0, 0},
         CCurrency::FromCount(-2)},
        {"60 seconds are 166 units", 0, {0, 0, 0, 0, 60}, {0, 0, 0, 0, 10000}, CCurrency::FromCount(-166)},
        {"each counter at its own rate",
         1'000'000,
         {kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB, 7200},
         {1, 10, 100, 1000, 10000},
         CCurrency::FromCount(1'000'000 - 1 - 20 - 300 - 4000 - 20000)},
        {"a negative balance stays negative",
         -50000,
         {0, 0, 0, kMiB, 0},
         {0, 0, 0, 10000, 0},
         CCurrency::FromCount(-60000)},
        // In 32 bits the units of more than about 773 million seconds turn the charge into a credit.
        {"4294967295 seconds at 1.0",
         0,
         {0, 0, 0, 0, 0xFFFFFFFF},
         {0, 0, 0, 0, 10000},
         CCurrency::FromCount(-11'930'464'708)},
        {"a charge past 64 bits", 0, {0, kMiB, 0, 0, 0}, {0, kMax, 0, 0, 0}, CCurrency::Invalid()},
        // Each charge stays within a ten-thousandth of the 64-bit range, so only the last step can overflow.
        {"a credit past 64 bits", INT64_MAX, {kMiB, 0, 0, 0, 0}, {-10000, 0, 0, 0, 0}, CCurrency::Invalid()},
        {"opening less the charges past 64 bits",
         INT64_MIN,
         {kMiB, 0, 0, 0, 0},
         {10000, 0, 0, 0, 0},
         CCurrency::Invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CCurrency closing = ClosingBalance(c.opening, c.counters, c.rates);
        // Status and count are compared apart, so an overflow must match CCurrency::Invalid() in
        // both.
        EXPECT_EQ(closing.GetStatus(), c.closing.GetStatus());
        EXPECT_EQ(closing.GetCount(), c.closing.GetCount());
    }
    // -123456 is -12.3456; rounding down would give -13.
    EXPECT_EQ(ClosingBalance(-123456, {}, {}).GetWholeUnits(), -12) << "whole units truncate toward zero";
}

class ResetTest : public AccountTest {};

// The reset must work out the balance before it clears the counters, or the use would never be
// charged. Here 1.5 for traffic and 1.0 for time come off 10.0, and the remaining 7.5 becomes both
// the opening and the closing balance.
TEST_F(ResetTest, AResetChargesWhatWasUsedSinceTheLastReadingThenStartsAfresh) {
    CUser user("Bob", "", "", "");
    user.m_OpeningBalance = CCurrency::FromUnits(10);
    user.m_ClientRecvTraffic = 3 * kMiB;
    user.m_ClientRecvTrafficRate = CCurrency::FromCount(5000);
    user.m_TimeOnLine = 1800;
    user.m_TimeRate = CCurrency::FromUnits(2);
    // The closing balance was last read before any traffic: the reset still charges it.
    user.m_ClosingBalance = CCurrency::FromUnits(10);
    user.ResetAccounting("UserDatabase\\Bob");
    EXPECT_EQ(user.m_OpeningBalance, CCurrency::FromCount(75000));
    EXPECT_EQ(user.m_ClosingBalance, CCurrency::FromCount(75000));
    for (const DWORD counter :
         {user.m_ClientSendTraffic, user.m_ClientRecvTraffic, user.m_NonClientSendTraffic,
          user.m_NonClientRecvTraffic, user.m_TimeOnLine}) {
        EXPECT_EQ(counter, 0u);
    }
    // The fallback of 7 tells a stored zero from a missing value.
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\Bob", "ClientRecvTraffic", 7), 0u);
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\Bob", "OpeningBalanceLo", 0), 75000u);
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\Bob", "ClosingBalanceLo", 0), 75000u);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AuditFileTest : public AccountTest {
  protected:
    // Only names the folder; OpenAuditLog or the test has to create it. With m_AuditUser at zero
    // OpenAuditLog would open nothing.
    AuditFileTest() {
        ConfigSetString("Settings", "AuditDirectory", (m_Registry.Folder().Path() + "/Audit").c_str());
        m_User.m_AuditUser = 1;
    }
    std::string AuditPath() const {
        return m_Registry.Folder().Path() + "/Audit/Bob." +
               LogFileDateText(std::chrono::system_clock::now()) + ".log";
    }

    CUser m_User{"Bob", "", "", ""};
};

TEST_F(AuditFileTest, OpensTheDaysFileInTheAuditFolderAndAppends) {
    { std::ofstream(m_Registry.Folder().Path() + "/placeholder"); }
    m_User.OpenAuditLog();
    ASSERT_NE(m_User.m_AuditFile, nullptr);
    ASSERT_TRUE(m_User.m_AuditFile->Write("one\r\n"));
    struct stat status {};
    ASSERT_EQ(::stat(AuditPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A roll-over makes a new file object; a line still queued for the old one lands in the old file.
    const std::shared_ptr<AppendFile> queuedFor = m_User.m_AuditFile;
    m_User.OpenAuditLog();
    ASSERT_NE(m_User.m_AuditFile, nullptr);
    // queuedFor keeps the old object alive, so its address cannot be reused and equal pointers
    // would mean that the object was kept.
    EXPECT_NE(m_User.m_AuditFile, queuedFor);
    ASSERT_TRUE(queuedFor->Write("queued\r\n"));
    ASSERT_TRUE(m_User.m_AuditFile->Write("two\r\n"));
    // Both objects append to one file, so the lines stand in the order of the writes. The file is
    // read while both are open, so each write must have reached it already.
    EXPECT_EQ(FileText(AuditPath()), "one\r\nqueued\r\ntwo\r\n");
    EXPECT_EQ(m_User.m_AuditUser, 1u);
}

TEST_F(AuditFileTest, WithoutAuditUserNothingIsOpenAndTheOldFileCloses) {
    m_User.OpenAuditLog();
    ASSERT_NE(m_User.m_AuditFile, nullptr);
    m_User.m_AuditUser = 0;
    // Clearing m_AuditUser alone closes nothing; the file is released by this call.
    m_User.OpenAuditLog();
    EXPECT_EQ(m_User.m_AuditFile, nullptr);
}

TEST_F(AuditFileTest, AFolderOrFileThatCannotBeMadeSwitchesAuditingOff) {
    const std::string blocker = m_Registry.Folder().Path() + "/blocker";
    { std::ofstream(blocker) << "a file"; }
    ConfigSetString("Settings", "AuditDirectory", (blocker + "/Audit").c_str());
    m_User.OpenAuditLog();
    EXPECT_EQ(m_User.m_AuditFile, nullptr);
    // The failed open clears m_AuditUser, so it is set again below; otherwise the second half
    // would pass without trying to open anything.
    EXPECT_EQ(m_User.m_AuditUser, 0u);

    // A folder where the day's file should be.
    m_User.m_AuditUser = 1;
    ConfigSetString("Settings", "AuditDirectory", (m_Registry.Folder().Path() + "/Audit").c_str());
    ASSERT_EQ(::mkdir((m_Registry.Folder().Path() + "/Audit").c_str(), 0750), 0);
    // A directory cannot be opened for writing, so the open fails whatever the permissions.
    ASSERT_EQ(::mkdir(AuditPath().c_str(), 0750), 0);
    m_User.OpenAuditLog();
    EXPECT_EQ(m_User.m_AuditFile, nullptr);
    EXPECT_EQ(m_User.m_AuditUser, 0u);
}

}  // namespace
}  // namespace kelvane::test
