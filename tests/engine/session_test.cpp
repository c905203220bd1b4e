// The session base: its end from many threads, the end lines and history record, time-outs, the
// rights check, log line formats, request variables and socket release across threads.

#include <gtest/gtest.h>

#include <thread>

#include "engine/dial_up_manager.h"
#include "engine/session.h"
#include "engine/session_machine.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/log_format.h"
#include "foundation/x1_socket.h"
#include "platform/clock.h"
#include "policy/recipient.h"
#include "policy/request_criterion.h"
#include "policy/user.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// Closes the loop that an ending session needs: AddSession remembers the session, and EndSession
// calls its OnTerminate at once on the calling thread, so a test can look at the results as soon
// as Terminate returns. It holds one session without owning it, and a later AddSession replaces
// the earlier pointer.
class FakeMachine : public SessionMachine {
  public:
    MachineSessionInfo GetSessionInfo() const override {
        // The tests look for these values later: "alice" must match the account that SetUp adds,
        // "ALICE-PC" and "alice.w" come back in the history record, and the adapter address comes
        // back as variable 28.
        return {"alice", 1, 1, "ALICE-PC", "00-11-22-33-44-55", "alice.w"};
    }
    std::string GetAddress() const override { return "127.0.0.5"; }
    std::string GetDisplayName() const override { return "ALICE-PC"; }
    void AddSession(CSession& session) override { added = &session; }
    void EndSession(DWORD sessionId, DWORD code) override {
        // Atomic, because in the thread test a second end could arrive from another thread at the
        // same moment, and a plain counter might then hide it.
        ++ends;
        endedId = sessionId;
        // Needs a session attached before. Sessions that were never attached, as in the time-out
        // test, get their OnTerminate without passing through here.
        added->OnTerminate(code);
    }
    CSession* added = nullptr;
    std::atomic<int> ends{0};
    DWORD endedId = 0;
};

// A session with fixed answers and counters on its callbacks. The four byte counts differ from
// each other, so a swapped pair would show in the traffic line or in the history record.
class CountingSession : public CSession {
  public:
    CountingSession() { m_Kind = kSessionKindWWW; }
    DWORD GetClientBytesSent() override { return 10; }
    DWORD GetClientBytesReceived() override { return 20; }
    DWORD GetServerBytesSent() override { return 30; }
    DWORD GetServerBytesReceived() override { return 40; }
    bool KeepAlive() override {
        ++keepAlives;
        return keepAliveAnswer;
    }
    DWORD GetMaxCredentialLevel() override { return maxCredential; }
    void SendAccessDenied() override { ++denied; }
    void OnTerminate(DWORD code) override {
        ++terminations;
        lastCode = code;
        // The base still does its own part, so counting does not change how a session ends.
        CSession::OnTerminate(code);
    }
    int keepAlives = 0;
    bool keepAliveAnswer = true;
    DWORD maxCredential = 0;
    int denied = 0;
    std::atomic<int> terminations{0};
    // Starts outside the codes 0 to 2 that the thread test passes, so a value of 99 there would
    // mean OnTerminate never ran.
    DWORD lastCode = 99;
};

class SessionTest : public ::testing::Test {
  protected:
    // Time moves only through Advance, which is why log times and durations can be compared
    // exactly.
    SessionTest() : clock_(1000, std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + 9h) {}
    void SetUp() override {
        ConfigSetRootNames("Varn Software", "Kelvane");
        auto user = std::make_unique<CUser>("alice", "Alice", "secret", "");
        // Auditing is switched on with all sixteen option bits set, so a test has to narrow the
        // settings itself to see a line left out.
        user->m_AuditUser = 1;
        user->m_AuditOptions = 0xFFFF;
        user->m_AuditFile = auditFile_;
        // The raw pointer is taken before the account database becomes the owner. It lets a test
        // change the account in place and stays valid only while the account is in the database.
        user_ = user.get();
        CGroupMemberDatabase& accounts = engine_.context.GetAccountDatabase();
        std::lock_guard lock(accounts);
        accounts.SetAt("alice", std::move(user));
    }
    // Gives a session its client address, a service log target for all sixteen level bits and its
    // identity from the machine. Attaching comes last, so address and log target are in place when
    // the machine takes the session in.
    void Admit(CountingSession& session) {
        session.SetClient("127.0.0.5", 40000);
        session.SetLogTarget(0xFFFF, serviceFile_);
        session.AttachToMachine(machine_);
    }

    TempRegistry registry_;
    ManualClock clock_;
    // Refers to clock_, so it must be declared after it; it is then also destroyed before it.
    ScopedClock scopedClock_{clock_};
    ScopedTestContext engine_;
    LogCapture capture_;
    FakeMachine machine_;
    // Both files carry the descriptor -1, which names no open file. The tests tell audit lines
    // from service lines by the file object, so the two must stay separate objects.
    std::shared_ptr<AppendFile> auditFile_ = std::make_shared<AppendFile>(-1);
    std::shared_ptr<AppendFile> serviceFile_ = std::make_shared<AppendFile>(-1);
    CUser* user_ = nullptr;
};

// Eight threads race to end one session, and one call alone may take effect: one EndSession, one
// OnTerminate, one pair of audit lines and one history record.
TEST_F(SessionTest, EightThreadsEndTheSessionOnce) {
    CountingSession session;
    Admit(session);
    session.SetDescription("http://example.test/");
    clock_.Advance(3s);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The codes are 0, 1, 2, 0, 1, 2, 0, 1. Which thread wins is not fixed, so the expected
        // text further down is built from lastCode.
        threads.emplace_back([&session, i] { session.Terminate(i % 3); });
    }
    for (auto& thread : threads) {
        // All threads are joined before the checks, because endedId and lastCode are plain fields
        // that another thread may have written.
        thread.join();
    }
    EXPECT_EQ(machine_.ends.load(), 1);
    EXPECT_EQ(machine_.endedId, session.GetId());
    EXPECT_EQ(session.terminations.load(), 1);
    EXPECT_TRUE(session.IsTerminated());

    // Both lines carry the time of the end, so this is read after the three-second advance.
    const std::string t = LogTimeText(clock_.WallTime());
    char id[16];
    // Log lines show the session number with ten digits and leading zeros: 7 becomes 0000000007.
    std::snprintf(id, sizeof id, "%010u", session.GetId());
    const std::string code = std::to_string(session.lastCode);
    // The traffic line comes before the termination line. Its numbers are client sent, client
    // received, server sent and server received, then the duration.
    EXPECT_EQ(
        capture_.LinesFor(auditFile_),
        (std::vector<std::string>{t + "\t127.0.0.5\t" + id + "\tTraffic\t 10\t20\t30\t40\t3s\r\n",
                                  t + "\t127.0.0.5\t" + id + "\tTerminated exit code " + code + "\r\n"}));
    const auto records = capture_.Records();
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord& record = *records[0];
    EXPECT_EQ(record.m_ComputerName, "ALICE-PC");
    EXPECT_EQ(record.m_ClientLoginName, "alice.w");
    EXPECT_EQ(record.m_GatewayUserName, "alice");
    EXPECT_EQ(record.m_ClientAddress, "127.0.0.5");
    // Nothing set an application name here, so the record shows the default.
    EXPECT_EQ(record.m_ApplicationName, "N/A");
    EXPECT_EQ(record.m_Kind, kSessionKindWWW);
    EXPECT_EQ(record.m_Description, "http://example.test/");
    EXPECT_EQ(record.m_StartTime, session.GetCreationTime());
    EXPECT_EQ(record.m_Duration, 3u);
    // In and out are seen from the client's side: 10 bytes it sent and 20 it received. The
    // server's 30 and 40 do not enter these two fields.
    EXPECT_EQ(record.m_BytesIn, 10u);
    EXPECT_EQ(record.m_BytesOut, 20u);
}

TEST_F(SessionTest, ServiceLinesByteForByteWithClientTextEscaped) {
    CountingSession session;
    Admit(session);
    // A raw tab would add a column and a raw line break would begin a new log line. The log writes
    // each as a backslash and a letter, so one event stays one line.
    session.SetDescription("GET /a\tb\r\nForged: line");
    // Throws away what has been captured so far, so that the exact comparison below sees only the
    // lines of this test's own calls.
    capture_.Lines();
    char id[16];
    std::snprintf(id, sizeof id, "%010u", session.GetId());
    // Service lines name the user between address and session number; the audit lines of a user do
    // not.
    const std::string head = LogTimeText(clock_.WallTime()) + "\t127.0.0.5\talice\t" + id + "\t";
    // Created and Requested lines take their text from the session's description, not from the
    // arguments.
    session.LogService(kServiceLogCreated, "%s", "ignored");
    session.LogService(kServiceLogRequested, "%s", "ignored");
    // The "%s" inside the argument is plain text and must come out unchanged. Its line break is
    // escaped, and the line then gets its own ending.
    session.LogService(kServiceLogRefused, "%s", "user %s failed\n");
    // The traffic line is built from the byte counters. It ends in 0s because the clock has not
    // moved since the session was made.
    session.LogService(kServiceLogTraffic, "%s", "");
    session.LogService(kServiceLogTerminated, "exit code %u", 2u);
    session.LogService(kServiceLogError, "%s", "e");
    session.LogService(kServiceLogDebug, "%s", "d");
    // A level that matches no known kind writes nothing, even with a full mask: eight calls leave
    // seven lines.
    session.LogService(64, "%s", "no such session level");
    const std::string escaped = "GET /a\\tb\\r\\nForged: line";
    EXPECT_EQ(
        capture_.LinesFor(serviceFile_),
        (std::vector<std::string>{
            head + "Created:\t" + escaped + "\r\n", head + "Requested:\t" + escaped + "\r\n",
            head + "Failed authorisation:\tuser %s failed\\n\r\n", head + "Traffic\t 10\t20\t30\t40\t0s\r\n",
            head + "Terminated exit code 2\r\n", head + "Error:\te\r\n", head + "Debug:\td\r\n"}));

    // The mask, then the debug log that takes every line whatever the mask says.
    session.SetLogTarget(kServiceLogCreated, serviceFile_);
    session.LogService(kServiceLogError, "%s", "masked");
    // LinesFor hands lines out once, so the seven compared above are gone and an empty result
    // means the mask held the error line back.
    EXPECT_TRUE(capture_.LinesFor(serviceFile_).empty());
    engine_.context.debugLog = std::make_shared<AppendFile>(-1);
    session.LogService(kServiceLogError, "%s", "to debug");
    EXPECT_EQ(capture_.LinesFor(engine_.context.debugLog),
              (std::vector<std::string>{head + "Error:\tto debug\r\n"}));
}

TEST_F(SessionTest, UserLinesFollowTheAccountsAuditSettings) {
    CountingSession session;
    Admit(session);
    session.SetDescription("ftp.example.test");
    capture_.Lines();
    char id[16];
    std::snprintf(id, sizeof id, "%010u", session.GetId());
    const std::string head = LogTimeText(clock_.WallTime()) + "\t127.0.0.5\t" + id + "\t";
    // The seven levels leave six lines, because 128 matches no kind of user line. Levels 1 and 2
    // have fixed texts, 4 and 8 use the argument, and 16 and 32 use the description.
    for (DWORD level : {1u, 2u, 4u, 8u, 16u, 32u, 128u}) {
        session.LogUser(level, "%s", "m");
    }
    EXPECT_EQ(capture_.LinesFor(auditFile_),
              (std::vector<std::string>{head + "Logged in\r\n", head + "Logged out\r\n", head + "m\r\n",
                                        head + "Failed authorisation:\tm\r\n",
                                        head + "Created\tftp.example.test\r\n",
                                        head + "Requested\tftp.example.test\r\n"}));
    // The options are read from the account at each call, so a change reaches a session that is
    // already running: mask 1 leaves out level 16.
    user_->m_AuditOptions = 1;
    session.LogUser(16, "%s", "m");
    // With auditing off, even level 1 is dropped, although the mask still allows it.
    user_->m_AuditUser = 0;
    session.LogUser(1, "%s", "m");
    // The account is looked up by name; without a match there is no file to write to, and the call
    // does nothing.
    session.m_UserName = "nobody";
    session.LogUser(1, "%s", "m");
    EXPECT_TRUE(capture_.LinesFor(auditFile_).empty());
}

TEST_F(SessionTest, IdleTimeOutKeepAliveAndAccessEnd) {
    CountingSession idle;
    idle.SetTimeout(true, 60);
    // One second past the limit of 60.
    clock_.Advance(61s);
    idle.keepAliveAnswer = false;
    for (int check = 1; check <= 4; ++check) {
        idle.CheckTimeouts();
        EXPECT_EQ(idle.terminations.load(), 1) << check;  // ended by the first check
    }
    EXPECT_EQ(idle.lastCode, kEndIdleTimeout);
    EXPECT_EQ(idle.keepAlives, 0);

    CountingSession kept;
    kept.SetTimeout(true, 60);
    kept.keepAliveAnswer = false;
    for (int check = 1; check <= 4; ++check) {
        kept.CheckTimeouts();
    }
    // A keep-alive is due on each fifth check, so four checks ask for none.
    EXPECT_EQ(kept.keepAlives, 0);
    clock_.Advance(61s);
    kept.CheckTimeouts();  // the fifth: keep-alive answers FALSE, the round stops
    EXPECT_EQ(kept.keepAlives, 1);
    EXPECT_EQ(kept.terminations.load(), 0);
    // No keep-alive is due on the sixth check, so the 61 idle seconds count now and end the
    // session.
    kept.CheckTimeouts();
    EXPECT_EQ(kept.lastCode, kEndIdleTimeout);

    CountingSession noIdle;
    // The idle limit of one second is given but switched off, so the 40 seconds that follow can
    // end the session only through the access end.
    noIdle.SetTimeout(false, 1);
    // Access ends 30 seconds from now: the check at 20 seconds passes, the one at 40 ends the
    // session.
    noIdle.SetAccessEnd(true,
                        CDateTime::FromTimeT(std::chrono::system_clock::to_time_t(clock_.WallTime() + 30s)));
    clock_.Advance(20s);
    noIdle.CheckTimeouts();
    EXPECT_EQ(noIdle.terminations.load(), 0);
    clock_.Advance(20s);
    noIdle.CheckTimeouts();
    EXPECT_EQ(noIdle.lastCode, kEndAccessTimeOver);

    CountingSession dialling;
    dialling.SetTimeout(true, 1);
    // While dialling, the idle limit is not applied, although 5 seconds have passed against a
    // limit of 1. The time still counts, so the first check after dialling ends the session.
    dialling.m_Dialling = 1;
    clock_.Advance(5s);
    dialling.CheckTimeouts();
    EXPECT_EQ(dialling.terminations.load(), 0);
    dialling.m_Dialling = 0;
    dialling.CheckTimeouts();
    EXPECT_EQ(dialling.terminations.load(), 1);
}

TEST_F(SessionTest, RightsCheckAgainstLogonAndCredentialLevels) {
    struct Case {
        DWORD minimumLevel;
        DWORD maxCredential;
        bool granted;
    };
    // The session has logon level 1. A minimum of 1 is met directly; a minimum of 2 is granted if
    // credentials can reach 2, and refused if they reach only 0.
    for (const Case& c : {Case{1, 0, true}, Case{2, 2, true}, Case{2, 0, false}}) {
        CRight right(kRightAccess);
        // Default rights are left out, so the single recipient decides the result.
        right.SetIncludeDefaultRights(0);
        auto recipient = std::make_unique<CRecipient>();
        recipient->m_MinimumSecurityLevel = c.minimumLevel;
        right.AddRecipient(std::move(recipient));
        // Declared after the right, whose address it is given, so that the right outlives it.
        CountingSession session;
        Admit(session);  // logon level 1
        session.maxCredential = c.maxCredential;
        session.SetRights(&right);
        session.SetDescription("asked\tfor");
        capture_.Lines();
        EXPECT_EQ(session.CheckAccess(true), c.granted) << c.minimumLevel << " " << c.maxCredential;
        EXPECT_EQ(session.GetRequiredLevel(), c.minimumLevel);
        EXPECT_EQ(session.IsTerminated(), !c.granted);
        EXPECT_EQ(session.denied, c.granted ? 0 : 1);
        if (!c.granted) {
            EXPECT_EQ(session.lastCode, kEndRefused);
            // A refusal logs the description as its text, escaped, and this line comes ahead of
            // the session's end lines.
            const auto lines = capture_.LinesFor(serviceFile_);
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines[0].find("\tFailed authorisation:\tasked\\tfor\r\n"), std::string::npos);
        }
    }
    CountingSession unguarded;  // no right at all: refused
    EXPECT_FALSE(unguarded.CheckAccess(true));
}

// A dial-up manager whose one entry "Office" is on line.
class OfficeOnLine : public DialUpManager {
  public:
    bool IsEntryOnline(const std::string& entry) override { return entry == "Office"; }
};

TEST_F(SessionTest, RequestCriteriaReadTheSessionAndTheDialer) {
    CRight right(kRightAccess);
    right.SetIncludeDefaultRights(0);
    auto recipient = std::make_unique<CRecipient>();
    recipient->m_SpecifyRequest = 1;
    auto filter = std::make_unique<CRequestFilter>();
    CKVDataObject address;
    // Must equal the address that Admit sets, since variable 0 is the client's address.
    address.SetString("127.0.0.5");
    filter->m_Criteria.AddTail(
        std::make_unique<CRequestCriterion>(RequestCriterionSettings{0, 0, "", 0, address}));
    CKVDataObject condition;
    // Only the type is set, with no value to compare: this criterion asks whether the condition
    // behind variable 33 holds for "Office".
    condition.DataType = kValueKindCondition;
    filter->m_Criteria.AddTail(
        std::make_unique<CRequestCriterion>(RequestCriterionSettings{0, 33, "Office", 0, condition}));
    // Both criteria sit in one filter and must both hold. The second session below has the right
    // address and is still refused.
    recipient->m_RequestFilter.AddTail(std::move(filter));
    right.AddRecipient(std::move(recipient));

    OfficeOnLine dialer;
    SetDialUpManager(&dialer);
    CountingSession online;
    Admit(online);
    online.SetRights(&right);
    EXPECT_TRUE(online.CheckAccess(false));
    // Removes the dialer for the second session, and also keeps the global pointer from outliving
    // the local object.
    SetDialUpManager(nullptr);
    CountingSession offline;
    Admit(offline);
    offline.SetRights(&right);
    EXPECT_FALSE(offline.CheckAccess(false));
}

TEST_F(SessionTest, IdsDescriptionArchiveAndVariables) {
    CountingSession first;
    CountingSession second;
    Admit(first);
    Admit(second);
    // Numbers are handed out in sequence, and no other session is made in between.
    EXPECT_EQ(second.GetId(), first.GetId() + 1);
    CountingSession fresh;
    EXPECT_EQ(fresh.m_ClientLoginName, "N/A");

    // Longer descriptions are cut: 1024 of the 1500 characters stay.
    first.SetDescription(std::string(1500, 'x'));
    EXPECT_EQ(first.GetDescription().size(), 1024u);
    first.SetDescription("d");
    first.m_ApplicationName = "app";
    CArchive in(ArchiveOf(first));
    CountingSession copy;
    // Loading replaces the number and creation time that the copy received when it was made.
    copy.Serialize(in);
    EXPECT_EQ(copy.GetId(), first.GetId());
    EXPECT_EQ(copy.GetCreationTime(), first.GetCreationTime());
    EXPECT_EQ(copy.GetKind(), kSessionKindWWW);
    EXPECT_EQ(copy.GetDescription(), "d");
    EXPECT_EQ(copy.m_ApplicationName, "app");

    // Variable 6 reads the account's traffic, so 77 is expected and not the session's own 10
    // bytes.
    user_->m_ClientSendTraffic = 77;
    // Variable 11 brings the balance up to date first: -12.5 less an hour on line at 1.0000.
    user_->m_OpeningBalance = CCurrency::FromUnits(-12, 5000);
    // 3600 seconds at 1 an hour cost 1, so -12.5 becomes -13.5. As an integer, variable 11 gives
    // -13: the fraction is dropped.
    user_->m_TimeOnLine = 3600;
    user_->m_TimeRate = CCurrency::FromUnits(1);
    struct Case {
        int variable;
        DWORD type;
        std::string text;
        LONG number;
    };
    for (const Case& c :
         {Case{0, CKVDataObject::kText, "127.0.0.5", 0}, Case{1, CKVDataObject::kUnsigned, "", 40000},
          Case{4, CKVDataObject::kText, "alice", 0}, Case{5, CKVDataObject::kInteger, "", 1},
          Case{6, CKVDataObject::kUnsigned, "", 77}, Case{11, CKVDataObject::kInteger, "", -13},
          Case{26, CKVDataObject::kText, "d", 0}, Case{27, CKVDataObject::kText, "ALICE-PC", 0},
          Case{28, CKVDataObject::kText, "00-11-22-33-44-55", 0}, Case{30, CKVDataObject::kInteger, "", 1},
          Case{34, CKVDataObject::kText, "255.255.255.255", 0}, Case{99, CKVDataObject::kInteger, "", 0}}) {
        CKVDataObject value;
        // A text no variable returns, so a GetColumn that leaves the value alone is noticed. The
        // unknown variable 99 does write: it gives the integer 0.
        value.SetString("unset");
        first.GetColumn(c.variable, value);
        EXPECT_EQ(value.DataType, c.type) << c.variable;
        if (c.type == CKVDataObject::kText) {
            EXPECT_EQ(value.strData, c.text) << c.variable;
        } else if (c.type == CKVDataObject::kUnsigned) {
            EXPECT_EQ(value.dwData, static_cast<DWORD>(c.number)) << c.variable;
        } else {
            EXPECT_EQ(value.nData, c.number) << c.variable;
        }
    }
    // Without an account, variable 6 leaves the caller's value as it was, unlike an unknown
    // variable.
    first.m_UserName = "nobody";
    CKVDataObject untouched;
    untouched.SetString("unset");
    first.GetColumn(6, untouched);
    EXPECT_EQ(untouched.strData, "unset");
}

TEST_F(SessionTest, AnotherThreadShutsTheSocketDownAndOnlyTheOwnerClosesIt) {
    X1Socket listener;
    listener.Create(SOCKET_STREAM);
    // Port 0 lets the system choose a free port, which the client then reads from the listener.
    listener.Bind(0, "127.0.0.1");
    listener.Listen(1);
    X1Socket client;
    client.Create(SOCKET_STREAM);
    client.Connect("127.0.0.1", listener.GetLocalPort());
    X1Socket served;
    served.Attach(listener.Accept());
    const SOCKET handle = served.GetSocket();

    // The owner id passed is not that of the calling thread, so the call may only shut the
    // connection down. Closing would free the handle number for reuse while the owner might still
    // be using it.
    std::thread other([&] { CSession::ReleaseSocket(served, GetCurrentThreadId() + 1000000); });
    other.join();
    EXPECT_EQ(served.GetSocket(), handle);  // still open for its owner
    char byte = 0;
    // Zero means an orderly end of stream, which the shutdown alone brings about.
    EXPECT_EQ(client.ReceiveExact(&byte, 1, 0), 0);  // the peer sees the end

    CSession::ReleaseSocket(served, GetCurrentThreadId());
    EXPECT_EQ(served.GetSocket(), INVALID_SOCKET);
}

}  // namespace
}  // namespace kelvane::test
