// CheckCache on a session of its own (no socket) against the process's cache, with the clock
// injected: each row of the decision table, the check intervals by content type, and whether the
// entry's last access is renewed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "policy/recipient.h"
#include "policy/right.h"
#include "tests/support/engine_environment.h"
#include "tests/support/temp_registry.h"
#include "tests/support/www_session_peer.h"
#include "www/www_cache.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kNow = 1780000000;
// Tue, 03 Mar 2026 10:20:30 GMT, the stored copy's last modified.
constexpr DWORD kModified = 1772533230;
constexpr const char* kModifiedText = "Tue, 03 Mar 2026 10:20:30 GMT";
constexpr const char* kEarlierText = "Mon, 02 Mar 2026 10:20:30 GMT";
constexpr const char* kLaterText = "Wed, 04 Mar 2026 10:20:30 GMT";
constexpr const char* kURL = "127.0.0.1:8000/page";
constexpr const char* kNoHeader = nullptr;

enum Serving : bool { kServingOff = false, kServingOn = true };

struct DecisionCase {
    const char* browserDate;  // the request's If-Modified-Since, kNoHeader for none
    Serving serving;          // bit 1 of CacheOptions
    const char* type;         // the stored copy's content type
    DWORD daysSinceUse;       // since the stored copy's last access
    DWORD action;
    bool touched;  // last access set to now
};

class CheckCacheTest : public ::testing::Test {
  protected:
    CheckCacheTest() { m_Right.AddRecipient(std::make_unique<CRecipient>()); }
    ~CheckCacheTest() override { theWWWCache.Close(); }

    // A cache holding one copy of kURL of `type` last used `daysSinceUse` days before now.
    void StoreCopy(Serving serving, const std::string& type, DWORD daysSinceUse) {
        theWWWCache.Close();
        WWWCacheSettings settings;
        settings.m_CacheDirectory = m_Folder.Path() + "/cache";
        settings.m_CacheOptions = kCacheStoreResponses | (serving ? kCacheServeCopies : 0);
        settings.m_DaysBeforeCheckVolatile = 2;
        settings.m_DaysBeforeCheckNonVolatile = 60;
        theWWWCache.SetSettings(settings);
        ASSERT_TRUE(theWWWCache.LoadIndex());
        std::unique_ptr<CCacheEntry> entry = theWWWCache.CreateEntry(kURL);
        entry->m_ContentType = type;
        entry->m_LastModified = kModified;
        entry->m_LastAccess = kNow - daysSinceUse * kSecondsPerDay;
        theWWWCache.AddEntry(std::move(entry));
    }

    // A parsed request for kURL with `browserDate` as its If-Modified-Since, decided by CheckCache.
    std::unique_ptr<CWWWSession> Decide(const char* browserDate) {
        auto session = std::make_unique<CWWWSession>();
        session->SetRights(&m_Right);
        session->SetLogonLevel(2);
        session->m_UserName = "Guest";
        session->m_ClientAddress = "127.0.0.1";
        session->m_LocalAddress = "127.0.0.1";
        WWWSessionPeer::Client(*session).m_GatewayPort = 8080;
        std::string header = std::string("GET http://") + kURL + " HTTP/1.0\r\n";
        if (browserDate != kNoHeader) {
            header += std::string("If-Modified-Since: ") + browserDate + "\r\n";
        }
        header += "\r\n";
        EXPECT_TRUE(WWWSessionPeer::Client(*session).m_RequestBuffer.Append(
            header.data(), static_cast<std::int32_t>(header.size())));
        EXPECT_EQ(session->ParseRequest(), CWWWSession::kParseGoOn);
        EXPECT_EQ(WWWSessionPeer::Request(*session).m_URL, kURL);
        session->CheckCache();
        return session;
    }

    ManualClock m_Clock{0, std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    ScopedClock m_ScopedClock{m_Clock};
    TempFolder m_Folder;
    CRight m_Right;
};

TEST_F(CheckCacheTest, EachRowOfTheDecisionTable) {
    constexpr DWORD kFetch = CWWWSession::kCacheFetch;
    constexpr DWORD kSend = CWWWSession::kCacheSendCopy;
    constexpr DWORD kNotModified = CWWWSession::kCacheNotModified;
    constexpr DWORD kRevalidateSend = CWWWSession::kCacheRevalidateThenSend;
    constexpr DWORD kRevalidate304 = CWWWSession::kCacheRevalidateThenNotModified;
    // "text/html" is checked after 2 days, other types after 60; a copy counts as used within its
    // interval only when its last access is later than now minus the interval.
    const DecisionCase cases[] = {
        {kNoHeader, kServingOff, "text/html", 0, kFetch, false},
        {kNoHeader, kServingOn, "text/html", 1, kSend, true},
        {kNoHeader, kServingOn, "text/html", 3, kRevalidateSend, true},
        {kNoHeader, kServingOn, "text/html", 2, kRevalidateSend, true},
        {kNoHeader, kServingOn, "TEXT/HTML", 3, kRevalidateSend, true},
        {kNoHeader, kServingOn, "image/gif", 3, kSend, true},
        {kNoHeader, kServingOn, "image/gif", 60, kRevalidateSend, true},
        {kModifiedText, kServingOff, "text/html", 0, kRevalidate304, false},
        {kLaterText, kServingOn, "text/html", 0, kRevalidate304, false},
        {kModifiedText, kServingOn, "text/html", 1, kNotModified, true},
        {kModifiedText, kServingOn, "text/html", 3, kRevalidate304, true},
        {kEarlierText, kServingOn, "text/html", 1, kSend, true},
        {"not a date", kServingOn, "text/html", 1, kSend, true},
        {kEarlierText, kServingOn, "text/html", 3, kRevalidateSend, true},
        {"not a date", kServingOn, "image/gif", 61, kRevalidateSend, true},
    };
    for (const DecisionCase& row : cases) {
        const std::string label = std::string(row.browserDate != kNoHeader ? row.browserDate : "no date") +
                                  (row.serving ? ", serving, " : ", not serving, ") + row.type + ", " +
                                  std::to_string(row.daysSinceUse) + " days";
        StoreCopy(row.serving, row.type, row.daysSinceUse);
        std::unique_ptr<CWWWSession> session = Decide(row.browserDate);
        const WWWCacheChoices& choices = WWWSessionPeer::Cache(*session);
        EXPECT_EQ(choices.m_CacheAction, row.action) << label;
        EXPECT_TRUE(choices.m_StoreInCache) << label;
        ASSERT_NE(choices.m_FoundEntry, nullptr) << label;
        const DWORD lastAccess = theWWWCache.FindCopy(kURL)->m_LastAccess;
        EXPECT_EQ(lastAccess, row.touched ? kNow : kNow - row.daysSinceUse * kSecondsPerDay) << label;
        // Only a revalidation of the stored copy asks with the copy's own date.
        const std::string sentDate = session->GetRequestHeader("If-Modified-Since");
        if (row.action == kRevalidateSend) {
            EXPECT_EQ(sentDate, kModifiedText) << label;
        } else {
            EXPECT_EQ(sentDate, row.browserDate != kNoHeader ? row.browserDate : "") << label;
        }
    }
}

TEST_F(CheckCacheTest, WithoutAStoredCopyOnlyABrowserDateIsPassedOn) {
    StoreCopy(kServingOn, "text/html", 0);
    theWWWCache.RemoveEntry(kURL, false);
    EXPECT_EQ(WWWSessionPeer::Cache(*Decide(kNoHeader)).m_CacheAction, CWWWSession::kCacheFetch);
    EXPECT_EQ(WWWSessionPeer::Cache(*Decide(kModifiedText)).m_CacheAction,
              CWWWSession::kCacheRevalidateThenNotModified);
}

TEST_F(CheckCacheTest, ACopyUsedWithinEveryIntervalIsNeverRevalidated) {
    StoreCopy(kServingOn, "text/html", 0);
    for (int day = 0; day < 10; ++day) {
        m_Clock.Advance(std::chrono::hours(36));
        EXPECT_EQ(WWWSessionPeer::Cache(*Decide(kNoHeader)).m_CacheAction, CWWWSession::kCacheSendCopy)
            << "use " << day;
    }
    m_Clock.Advance(std::chrono::hours(48));
    EXPECT_EQ(WWWSessionPeer::Cache(*Decide(kNoHeader)).m_CacheAction, CWWWSession::kCacheRevalidateThenSend);
}

}  // namespace
}  // namespace kelvane::test
