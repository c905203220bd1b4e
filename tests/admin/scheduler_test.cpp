// The scheduler without a running engine: its registry and archive forms, its ticks on an injected
// wall clock, forced events and the actions that need no running service, with a test engine context,
// a throw-away registry and the log writer's queue captured.

#include "admin/scheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/account_actions.h"
#include "admin/schedule_event_action.h"
#include "engine/service_manager.h"
#include "engine/web_cache_control.h"
#include "foundation/config_store.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "policy/group.h"
#include "policy/group_member_database.h"
#include "policy/user.h"
#include "tests/support/byte_builder.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/wait_until.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::ByteBuilder;

// Builds an action from its three settings alone. It sets no name, so a name found on an action
// later was derived from the number.
std::unique_ptr<CScheduleEventAction> Action(DWORD number, const std::string& data = "", DWORD flag = 0) {
    auto action = std::make_unique<CScheduleEventAction>();
    action->m_Settings = {number, data, flag};
    return action;
}

// Leaves the schedule fields at their defaults; a test that ticks the clock sets them itself. The
// id also decides the key under which the scheduler files the event.
std::unique_ptr<CScheduleEvent> Event(DWORD id, const std::string& description) {
    auto event = std::make_unique<CScheduleEvent>();
    event->m_Settings.m_Id = id;
    event->m_Settings.m_Description = description;
    return event;
}

// Takes the time as seconds since midnight UTC. This matches local time because the fixture sets
// the zone to UTC, so At(2024, 3, 7, 10h + 15min) is 10:15 for the scheduler too.
std::chrono::system_clock::time_point At(int year, unsigned month, unsigned day, std::chrono::seconds time) {
    return std::chrono::sys_days{std::chrono::year(year) / month / day} + time;
}

class SchedulerTest : public ::testing::Test {
  protected:
    // The log directory has to be in the registry before OpenLogFile, or the log would not land in
    // the temporary folder. The mask 63 is 1+2+4+8+16+32, so these six levels are logged unless a
    // test sets another mask.
    void SetUp() override {
        ConfigSetString("Settings", "LogFileDirectory", m_Folder.Path().c_str());
        m_Scheduler.SetSettings({1, 63});
        m_Scheduler.OpenLogFile();
    }

    // Writes every captured line into its file, as the log writer would, and answers their texts.
    std::string WriteCaptured() {
        // The tests count on each call answering just the lines queued since the last one: after a
        // full read, a hidden line must give an empty string.
        std::string all;
        for (const auto& line : m_Capture.Lines()) {
            // A line captured without a file still counts in the answered text; it is just not
            // written anywhere.
            if (line.file) {
                line.file->Write(line.text);
            }
            all += line.text;
        }
        return all;
    }

    // Runs the event through ForceEvent, so neither its schedule nor the clock's time decides
    // whether its actions run. Forcing a second event with the same id must run the new one, which
    // the export test relies on.
    void Force(std::unique_ptr<CScheduleEvent> event) {
        // The key is taken before the move, since the pointer is empty once AddEvent has been
        // given the event.
        const std::string key = CScheduler::KeyOf(event->m_Settings.m_Id);
        m_Scheduler.AddEvent(std::move(event));
        m_Scheduler.ForceEvent(key);
    }

    // Members are destroyed in reverse order, so the scheduler goes first, while the folder, the
    // log capture, the context, the registry and the zone it works with still exist. Keep it last.
    test::ScopedZone m_Zone{"UTC"};
    test::TempRegistry m_Registry;
    test::ScopedTestContext m_Context;
    test::LogCapture m_Capture;
    test::TempFolder m_Folder;
    CScheduler m_Scheduler;
};

// ---- Forms ----

TEST_F(SchedulerTest, RegistryFormKeepsTheActionsInOrderAndAReloadForgetsDeletedEvents) {
    auto event = Event(3, "nightly");
    event->m_Settings.m_EveryWhat = kEveryDay;
    // A daily event needs just a time of day, so the date part is 30 December 1899, day zero of
    // OLE dates.
    event->m_AtTime = CDateTime(1899, 12, 30, 23, 45);
    // Eleven actions are needed to reach Action10. Sorted as text, Action10 comes before Action2,
    // so a loader that followed the order of the key names would mix them up.
    for (DWORD index = 0; index < 11; ++index) {
        event->AddAction(Action(index, "data" + std::to_string(index), index % 2));
    }
    m_Scheduler.AddEvent(std::move(event));
    m_Scheduler.SetSettings({1, 51});
    m_Scheduler.SaveToRegistry("Scheduler");

    // The fallback values differ from the expected ones, so a value that was never written fails
    // the check instead of passing by its default.
    EXPECT_EQ(ConfigGetDWORD("Scheduler", "LogOptions", 0), 51u);
    EXPECT_EQ(ConfigGetDWORD("Scheduler\\Events\\0000000003", "ID", 0), 3u);
    EXPECT_EQ(ConfigGetDWORD("Scheduler\\Events\\0000000003", "EveryWhat", 9), 2u);
    EXPECT_EQ(ConfigGetString("Scheduler\\Events\\0000000003\\Action10", "EventData", ""), "data10");
    EXPECT_EQ(ConfigGetDWORD("Scheduler\\Events\\0000000003\\Action9", "BOOLData", 7), 1u);

    CScheduler loaded;
    // This event is in memory but not in the registry. The load must drop it, which is why the
    // count below is 1 and not 2.
    loaded.AddEvent(Event(9, "deleted meanwhile"));
    loaded.LoadFromRegistry("Scheduler");
    EXPECT_EQ(loaded.GetEventCount(), 1u);
    EXPECT_EQ(loaded.GetSettings().m_LogOptions, 51u);
    const auto copy = loaded.FindEvent("0000000003");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_Settings.m_Description, "nightly");
    EXPECT_EQ(copy->m_AtTime, CDateTime(1899, 12, 30, 23, 45));
    ASSERT_EQ(copy->m_Actions.GetSize(), 11u);
    for (std::size_t index = 0; index < 11; ++index) {
        const auto& action = static_cast<const CScheduleEventAction&>(*copy->m_Actions.GetAt(index));
        EXPECT_EQ(action.m_Settings.m_EventAction, index) << "Action10 comes after Action9";
        EXPECT_EQ(action.m_Settings.m_EventData, "data" + std::to_string(index));
    }
    // Action() gave no name, so this one has to come from number 1 while loading.
    EXPECT_EQ(static_cast<const CScheduleEventAction&>(*copy->m_Actions.GetAt(1)).m_Name, "Stop Service");
}

TEST_F(SchedulerTest, EventsWithoutIdTakeTheNextFreeIdAndMissingValuesTheirDefaults) {
    // One event carries its id and the other lacks it. The key 0000000009 does not count as an id:
    // the second event gets 5, one above the 4 in use, and is then filed under 0000000005.
    ConfigSetDWORD("Scheduler\\Events\\0000000004", "ID", 4);
    ConfigSetString("Scheduler\\Events\\0000000004", "Description", "four");
    ConfigSetString("Scheduler\\Events\\0000000009", "Description", "no id");
    m_Scheduler.LoadFromRegistry("Scheduler");
    // SetUp had set the mask to 63, so a load without stored settings goes back to the default
    // rather than keeping what was there. 47 is 63 without level 16.
    EXPECT_EQ(m_Scheduler.GetSettings().m_LogOptions, 47u);
    EXPECT_EQ(m_Scheduler.GetSettings().m_LoggingEnabled, 1u);
    const auto noId = m_Scheduler.FindEvent("0000000005");
    ASSERT_NE(noId, nullptr);
    EXPECT_EQ(noId->m_Settings.m_Description, "no id");
    EXPECT_EQ(noId->m_Settings.m_Enabled, 1u);
    EXPECT_EQ(noId->m_Settings.m_Every, 0u);
    EXPECT_EQ(noId->m_AtTime, CDateTime(0.0));
    EXPECT_EQ(m_Scheduler.GetNextEventId(), 6u);
    // Ids are counted from the events present, not from a running counter, so an empty scheduler
    // starts again at 1.
    m_Scheduler.RemoveAllEvents();
    EXPECT_EQ(m_Scheduler.GetNextEventId(), 1u);
}

TEST_F(SchedulerTest, ArchiveFormIsTheSettingsThenTheEventMap) {
    auto event = Event(3, "backup");
    event->m_Settings.m_Every = 1;
    event->m_Settings.m_EveryWhat = kEveryWeek;
    event->m_Settings.m_DayOfMonth = 2;
    event->m_Settings.m_DayOfWeek = 5;
    event->m_AtTime = CDateTime(1899, 12, 30, 6, 0);
    event->AddAction(Action(14, "/bin/true", 1));
    m_Scheduler.AddEvent(std::move(event));
    m_Scheduler.SetSettings({0, 47});
    const std::vector<BYTE> bytes = test::Stored(m_Scheduler);

    ByteBuilder expected;
    // The settings come first, then the number of events, then for each event its key, its class
    // name and its own fields.
    expected.Dword(0).Dword(47).Dword(1).Text("0000000003").Text("CScheduleEvent");
    expected.Dword(3).Dword(1).Text("backup").Dword(1).Dword(1).Dword(2).Dword(5);
    const std::vector<BYTE> head = expected.Bytes();
    ASSERT_GT(bytes.size(), head.size());
    // Only the head is compared byte by byte. The time and the action behind it are covered by the
    // round trip below, which must store the same bytes again.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    CScheduler copy;
    // Loading replaces the event map instead of merging into it, so event 8 must be gone
    // afterwards.
    copy.AddEvent(Event(8, "replaced by the load"));
    ASSERT_TRUE(test::LoadFrom(copy, bytes));
    EXPECT_EQ(test::Stored(copy), bytes);
    EXPECT_EQ(copy.FindEvent("0000000008"), nullptr);

    // A form cut short changes nothing.
    CScheduler untouched;
    untouched.AddEvent(Event(8, "stays"));
    // Three bytes are missing at the very end, so the load fails after most of the form has been
    // read. Event 8 surviving shows that nothing is taken over before the whole form is in.
    EXPECT_FALSE(test::LoadFrom(untouched, std::vector<BYTE>(bytes.begin(), bytes.end() - 3)));
    EXPECT_NE(untouched.FindEvent("0000000008"), nullptr);
    EXPECT_EQ(untouched.GetSettings().m_LogOptions, 47u);
}

// ---- Ticks ----

TEST_F(SchedulerTest, TicksRunEachDueEventOnceAndLogAtTheDefaultLevels) {
    ManualClock clock(0, At(2024, 3, 7, 10h + 14min + 30s));
    ScopedClock installed(clock);
    m_Scheduler.SetSettings({1, 47});
    // SetUp opened the log under the real date; opening it again makes the file follow the manual
    // clock.
    m_Scheduler.OpenLogFile();
    auto once = Event(1, "once at 10:15");
    once->m_Settings.m_Every = kEveryOnce;
    once->m_AtTime = CDateTime(2024, 3, 7, 10, 15);
    // A command that cannot start logs at level 16, which 47 leaves out.
    once->AddAction(Action(14, "/nonexistent/program"));
    m_Scheduler.AddEvent(std::move(once));
    auto daily = Event(2, "daily at 10:16");
    daily->m_Settings.m_EveryWhat = kEveryDay;
    // Only the time of day counts for a daily event, so this one is due at 10:16 on 7 March 2024
    // despite its 1899 date.
    daily->m_AtTime = CDateTime(1899, 12, 30, 10, 16);
    m_Scheduler.AddEvent(std::move(daily));

    // A moment of the day and the descriptions of the events that this tick alone must log, in
    // order.
    struct Tick {
        std::chrono::seconds at;
        std::vector<std::string> processed;
    };
    const Tick ticks[] = {
        {10h + 14min + 30s, {}},
        {10h + 15min, {"once at 10:15"}},
        {10h + 15min + 20s, {}},
        // Set back: nothing runs twice.
        {10h + 10min, {}},
        {10h + 15min, {}},
        {10h + 16min, {"daily at 10:16"}},
        // Late by two minutes: the missed minutes are tested; nothing is due in them.
        {10h + 19min, {}},
    };
    for (const Tick& tick : ticks) {
        clock.SetWallTime(At(2024, 3, 7, tick.at));
        // OnTimer reads the wall clock itself, so the time must be set first. The second 10:15
        // comes after a step back to 10:10 and must run nothing, because that minute was handled
        // before.
        m_Scheduler.OnTimer();
        std::vector<std::string> processed;
        for (const auto& line : m_Capture.Lines()) {
            // The first event's command fails at level 16. With mask 47 that line must not appear,
            // though the event still counts as processed.
            EXPECT_EQ(line.text.find("Error:"), std::string::npos) << line.text;
            const auto at = line.text.find("\tEvent processed: ");
            if (at != std::string::npos) {
                // The marker is 18 characters long with its tab, and the last 2 characters of a
                // line are the carriage return and line feed. What is left between them is the
                // description.
                processed.push_back(line.text.substr(at + 18, line.text.size() - at - 18 - 2));
            }
        }
        EXPECT_EQ(processed, tick.processed) << tick.at.count();
    }
}

TEST_F(SchedulerTest, TheThreadLogsItsStartAndStop) {
    // Mask 32 lets only level 32 through, so this also fixes the level at which the thread reports
    // its start and stop.
    m_Scheduler.SetSettings({1, 32});
    ASSERT_TRUE(m_Scheduler.CreateThread());
    m_Scheduler.Stop();
    // The lines are read only after the thread has ended; read earlier, the stopping line might
    // not be queued yet.
    ASSERT_TRUE(m_Scheduler.WaitForExit(10000));
    const std::string lines = WriteCaptured();
    EXPECT_NE(lines.find("\tScheduler thread started\r\n"), std::string::npos);
    EXPECT_NE(lines.find("\tScheduler thread stopping\r\n"), std::string::npos);
}

TEST_F(SchedulerTest, LogLinesHaveTheShapeOfTheirLevelAndFollowTheMask) {
    ManualClock clock(0, At(2024, 3, 7, 9h + 5min + 1s));
    ScopedClock installed(clock);
    // Opened again under the manual clock, so that the file carries the date 07Mar24 checked
    // below.
    m_Scheduler.OpenLogFile();
    // Seven levels give six lines, because 64 is not part of mask 63. Level 4 gets a Debug: field
    // and level 16 an Error: field, while level 8 writes a fixed text in place of the one passed.
    // A tab inside the text is written as a backslash and t, so it cannot be taken for a field
    // separator.
    for (const DWORD level : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        m_Scheduler.WriteLog(level, "text %u\twith tab", level);
    }
    const std::string expected =
        "03/07/24 09:05:01\ttext 1\\twith tab\r\n"
        "03/07/24 09:05:01\ttext 2\\twith tab\r\n"
        "03/07/24 09:05:01\tDebug:\ttext 4\\twith tab\r\n"
        "03/07/24 09:05:01\tConfig changed\r\n"
        "03/07/24 09:05:01\tError:\ttext 16\\twith tab\r\n"
        "03/07/24 09:05:01\ttext 32\\twith tab\r\n";
    // This call also fills the file, so it must come before the file is read.
    EXPECT_EQ(WriteCaptured(), expected);
    EXPECT_EQ(test::ReadFile(m_Folder.File("Scheduler.07Mar24.log")), expected);
    m_Scheduler.SetSettings({1, 47});
    m_Scheduler.WriteLog(16, "hidden");
    EXPECT_EQ(WriteCaptured(), "");
    // The engine's debug log takes every line, whatever the mask says.
    m_Context.context.debugLog = AppendFile::Open(m_Folder.File("Debug.log"));
    m_Scheduler.WriteLog(16, "to the debug log");
    // Called for its writing alone: the line reaches Debug.log only here.
    WriteCaptured();
    EXPECT_EQ(test::ReadFile(m_Folder.File("Debug.log")), "03/07/24 09:05:01\tError:\tto the debug log\r\n");
}

// ---- Actions ----

class AccountsTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        auto& accounts = m_Context.context.GetAccountDatabase();
        // The tab in the real name checks that the export escapes it and keeps its columns.
        auto alice = std::make_unique<CUser>("alice", "Alice\tA", "pw", "");
        // 3 MiB from the client at 0.50 and half an hour at 2.00 an hour: 10.00 comes down to 7.50. The
        // closing balance is the one last read, before those charges were counted.
        alice->m_ClientSendTraffic = 1;
        alice->m_ClientRecvTraffic = 3 * 1048576;
        alice->m_NonClientSendTraffic = 3;
        alice->m_NonClientRecvTraffic = 4;
        alice->m_TimeOnLine = 1800;
        // Currency counts are ten-thousandths: 5000 is 0.50, 20000 is 2.00 and 100000 is 10.00.
        alice->m_ClientRecvTrafficRate = CCurrency::FromCount(5000);
        alice->m_TimeRate = CCurrency::FromCount(20000);
        alice->m_OpeningBalance = CCurrency::FromCount(100000);
        alice->m_ClosingBalance = CCurrency::FromCount(125000);
        accounts.AddAccount(std::move(alice));
        auto bob = std::make_unique<CUser>("bob", "Bob", "pw", "");
        // A balance of -0.05 and no traffic: the sign must survive both the export and the reset.
        bob->m_OpeningBalance = CCurrency::FromCount(-500);
        accounts.AddAccount(std::move(bob));
        // A group lives in the same database as the users, but it must neither get an export row
        // nor be reset.
        auto group = std::make_unique<CGroup>();
        group->SetName("staff");
        accounts.AddAccount(std::move(group));
    }

    // Does not check the lookup, so the name must be that of an existing user. The reference is
    // into the database, so it shows what an action changed.
    CUser& User(const std::string& name) {
        return *m_Context.context.GetAccountDatabase().FindAs<CUser>(name);
    }
};

TEST_F(AccountsTest, ExportWritesTheHeaderAndARowPerUserAndAppendsWithBOOLData) {
    ManualClock clock(0, At(2024, 3, 7, 9h + 5min + 1s));
    ScopedClock installed(clock);
    const std::string path = m_Folder.File("accounts.txt");
    const std::string header =
        "Timestamp\tUsername\tReal Name\tClient Send (b)\tClient Recv (b)\tServer Send (b)\tServer Recv "
        "(b)\tTime (s)\tOpening\tClosing\n";
    // Alice's closing amount is worked out at export: 3 MiB at 0.50 is 1.50, half an hour at 2.00
    // is 1.00, and 10.00 less 2.50 is 7.50. The stored 12.50 must not show up.
    const std::string rows =
        "03/07/24 09:05:01\talice\tAlice\\tA\t1\t3145728\t3\t4\t1800\t10.00\t7.50\n"
        "03/07/24 09:05:01\tbob\tBob\t0\t0\t0\t0\t0\t-0.05\t-0.05\n";
    {
        // Content that was there before shows whether flag 0 really overwrites the file.
        std::ofstream old(path);
        old << "old content\n";
    }
    Force(Event(1, "export"));  // no actions yet: nothing happens
    auto event = Event(1, "export");
    event->AddAction(Action(KV_ACTION_ACCOUNTS_EXPORT, path, 0));
    Force(std::move(event));
    EXPECT_EQ(test::ReadFile(path), header + rows) << "overwritten, starting with the header";
    auto append = Event(2, "append");
    append->AddAction(Action(KV_ACTION_ACCOUNTS_EXPORT, path, 1));
    Force(std::move(append));
    EXPECT_EQ(test::ReadFile(path), header + rows + rows) << "appended without a second header";

    const std::string fresh = m_Folder.File("fresh.txt");
    auto appendFresh = Event(3, "append to a new file");
    appendFresh->AddAction(Action(KV_ACTION_ACCOUNTS_EXPORT, fresh, 1));
    Force(std::move(appendFresh));
    EXPECT_EQ(test::ReadFile(fresh), header + rows) << "an empty file gets the header";
    struct stat status {};
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    // Only the owner may read or write a file the export creates, as it lists users and their
    // balances.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Four decimals are rounded to two, with halves going away from zero: 123.4567 gives 123.46
    // and -123.4550 gives -123.46.
    EXPECT_EQ(FormatExportAmount(CCurrency::FromCount(1234567)), "123.46");
    EXPECT_EQ(FormatExportAmount(CCurrency::FromCount(-1234550)), "-123.46");
}

TEST_F(AccountsTest, ResetClearsTheCountersCarriesTheBalanceAndSavesThem) {
    // A group, a name nobody has, and a user's name in the wrong case: none of the three may reset
    // anyone, so the match is exact and for users only.
    auto unknown = Event(1, "reset nobody");
    unknown->AddAction(Action(KV_ACTION_ACCOUNTS_RESET, "staff"));
    unknown->AddAction(Action(KV_ACTION_ACCOUNTS_RESET, "carol"));
    unknown->AddAction(Action(KV_ACTION_ACCOUNTS_RESET, "ALICE"));
    Force(std::move(unknown));
    EXPECT_EQ(User("alice").m_TimeOnLine, 1800u);

    auto one = Event(2, "reset alice");
    one->AddAction(Action(KV_ACTION_ACCOUNTS_RESET, "alice"));
    Force(std::move(one));
    CUser& alice = User("alice");
    // The balance as of the reset, with the charges not yet read, not the stale 12.50.
    EXPECT_EQ(alice.m_OpeningBalance.GetCount(), 75000);
    EXPECT_EQ(alice.m_ClosingBalance.GetCount(), 75000);
    for (const DWORD counter :
         {alice.m_ClientSendTraffic, alice.m_ClientRecvTraffic, alice.m_NonClientSendTraffic,
          alice.m_NonClientRecvTraffic, alice.m_TimeOnLine}) {
        EXPECT_EQ(counter, 0u);
    }
    // The registry is checked as well as the object, since the reset has to save the account
    // itself. The fallback 99 would show a value that was not written.
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\alice", "TimeOnLine", 99), 0u);
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\alice", "OpeningBalanceLo", 0), 75000u);
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\alice", "ClosingBalanceLo", 0), 75000u);
    EXPECT_EQ(User("bob").m_ClosingBalance.GetCount(), 0) << "only alice";

    auto all = Event(3, "reset all");
    all->AddAction(Action(KV_ACTION_ACCOUNTS_RESETALL));
    Force(std::move(all));
    // Bob has no charges, so his opening balance carries over unchanged and becomes the closing
    // one.
    EXPECT_EQ(User("bob").m_OpeningBalance.GetCount(), -500);
    // The low part of a negative count is stored in two's complement, so -500 reads as 4294966796.
    EXPECT_EQ(ConfigGetDWORD("UserDatabase\\bob", "ClosingBalanceLo", 0), static_cast<DWORD>(-500));
}

// The processes whose parent is this one and that have ended unreaped.
std::vector<int> Zombies() {
    std::vector<int> zombies;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Not every entry of /proc is a process, and a process may end between the listing and the
        // read. Both simply give no line and are passed over.
        if (!std::getline(stat, text)) {
            continue;
        }
        // The program name stands in parentheses and may itself hold spaces or parentheses.
        // Parsing therefore starts behind the last closing one, where the state and then the
        // parent's id follow.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
            parent == getpid()) {
            // The name is a number here: an entry such as self describes this process, which is
            // not its own parent, so it never gets this far.
            zombies.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return zombies;
}

TEST_F(SchedulerTest, CommandLineRunsWithoutAShellOnNullWithNoOtherDescriptorAndLeavesNoZombie) {
    const std::string folder = m_Folder.File("with space");
    std::filesystem::create_directory(folder);
    const std::string script = folder + "/child.py";
    {
        std::ofstream out(script);
        // The child notes its open descriptors, working folder and arguments. It writes them to a
        // temporary name and renames that at the end, so the waiting test never sees half a
        // result.
        out << "import os, sys\n"
               "listing = '/proc/self/fd'\n"
               "fds = sorted(int(n) for n in os.listdir(listing))\n"
               "seen = []\n"
               "for fd in fds:\n"
               "    try:\n"
               "        target = os.readlink(listing + '/' + str(fd))\n"
               "    except OSError:\n"
               "        continue\n"
               "    seen.append('%d %s' % (fd, target))\n"
               "with open(sys.argv[1] + '.tmp', 'w') as f:\n"
               "    f.write('\\n'.join(seen) + '\\n' + 'cwd ' + os.getcwd() + '\\n' + 'args ' + "
               "'|'.join(sys.argv[2:]))\n"
               "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
    }
    // A descriptor of the engine opened without close-on-exec must not reach the child.
    const int leaked = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    const std::string result = folder + "/result.txt";
    auto event = Event(1, "command");
    // The quotes hold the paths with a space together. A shell would expand $HOME and run id as a
    // second command; here both must arrive as plain arguments.
    event->AddAction(Action(KV_ACTION_COMMANDLINE_EXECUTE,
                            "python3 \"" + script + "\" \"" + result + "\" $HOME \"a b\" ;id", 1));
    Force(std::move(event));
    ::close(leaked);
    // The command runs on its own after ForceEvent has returned, so its result has to be waited
    // for.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(result); }, 20s));
    const std::string text = test::ReadFile(result);
    std::vector<std::string> descriptors;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cwd ", 0) == 0 || line.rfind("args ", 0) == 0) {
            continue;
        }
        // The listing's own descriptor names the folder it lists.
        if (line.find("/fd") == std::string::npos) {
            descriptors.push_back(line);
        }
    }
    // Nothing but the three standard descriptors may be open. Had the leaked one been inherited,
    // the script's path would appear as a fourth entry.
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"})) << text;
    EXPECT_NE(text.find("cwd " + ProgramFolder()), std::string::npos) << text;
    EXPECT_NE(text.find("args $HOME|a b|;id"), std::string::npos) << text;
    // The child may still be ending when its result appears, so the reaping gets some time too.
    EXPECT_TRUE(test::WaitUntil([] { return Zombies().empty(); }, 10s));
}

TEST_F(SchedulerTest, ACommandThatCannotStartLogsItsErrorAndTheEventGoesOn) {
    const std::string path = m_Folder.File("after.txt");
    auto event = Event(1, "bad command");
    event->AddAction(Action(KV_ACTION_COMMANDLINE_EXECUTE, "/nonexistent/program arg"));
    // A number without an action behind it must neither fail nor end the event, so it stands
    // between a failing action and one that works.
    event->AddAction(Action(99, "unknown actions do nothing"));
    event->AddAction(Action(KV_ACTION_ACCOUNTS_EXPORT, path));
    Force(std::move(event));
    const std::string lines = WriteCaptured();
    EXPECT_NE(
        lines.find(
            "\tError:\tCannot run the command line /nonexistent/program arg: No such file or directory"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\tEvent forced: bad command\r\n"), std::string::npos) << lines;
    EXPECT_TRUE(std::filesystem::exists(path)) << "the next action ran";
}

TEST_F(SchedulerTest, RollOverMovesLaterLinesToTheNewDaysFileAndQueuedOnesStayInTheOld) {
    ManualClock clock(0, At(2024, 3, 7, 23h + 59min + 59s));
    ScopedClock installed(clock);
    m_Scheduler.OpenLogFile();
    m_Scheduler.WriteLog(2, "queued before");
    // Moving the clock past midnight does not switch files by itself; the roll over action does.
    clock.SetWallTime(At(2024, 3, 8, 0h + 0min + 1s));
    auto event = Event(1, "roll over");
    event->AddAction(Action(KV_ACTION_LOGFILE_ROLLOVER));
    event->AddAction(Action(KV_ACTION_AUDITFILES_ROLLOVER));
    Force(std::move(event));
    m_Scheduler.WriteLog(2, "after");
    // Both days' lines are written only now, after the roll over. Each one still goes to the file
    // it was queued for.
    WriteCaptured();
    const std::string old = test::ReadFile(m_Folder.File("Scheduler.07Mar24.log"));
    const std::string fresh = test::ReadFile(m_Folder.File("Scheduler.08Mar24.log"));
    EXPECT_EQ(old, "03/07/24 23:59:59\tqueued before\r\n");
    // The forced line is already in the new file, which shows that it is logged after the event's
    // actions have run.
    EXPECT_EQ(fresh, "03/08/24 00:00:01\tEvent forced: roll over\r\n03/08/24 00:00:01\tafter\r\n");
}

// Counts purge starts and does nothing else.
class PurgeCounter : public WebCacheControl {
  public:
    CObject& AdministrationForm() override { return m_Form; }
    void LoadAdministrationForm(const std::vector<BYTE>&) override {}
    void SaveSettings() override {}
    void StartPurge() override { ++m_Purges; }
    void StartVerify() override {}
    void RemoveByURL(const std::string&) override {}

    CObject m_Form;
    int m_Purges = 0;
};

TEST_F(SchedulerTest, CachePurgeStartsThePurge) {
    PurgeCounter cache;
    RegisterWebCacheControl(cache);
    auto event = Event(1, "purge");
    event->AddAction(Action(KV_ACTION_CACHE_PURGE));
    // Purging the history must leave the cache alone, so the count stays at 1.
    event->AddAction(Action(KV_ACTION_HISTORY_PURGE));
    Force(std::move(event));
    EXPECT_EQ(cache.m_Purges, 1);
}

// A machine table whose deletion waits for a session thread that needs the scheduler's Events lock,
// as an ending administration session may.
class WaitingContext : public test::TestEngineContext {
  public:
    explicit WaitingContext(CScheduler& scheduler) : m_Scheduler(scheduler) {}
    CMachineMap* GetMachines() override {
        // If the caller held the Events lock, this thread would block on it and the join would
        // never return. The action therefore has to run with that lock released.
        std::thread session([this] { m_Seen = m_Scheduler.GetEventCount(); });
        session.join();
        // No machine table at all: the action must cope with null.
        return nullptr;
    }

    CScheduler& m_Scheduler;
    std::size_t m_Seen = 0;
};

TEST_F(SchedulerTest, EndingAllSessionsWhileASessionWaitsForTheEventsFinishes) {
    WaitingContext context(m_Scheduler);
    SetEngineContext(&context);
    ManualClock clock(0, At(2024, 3, 7, 10h));
    ScopedClock installed(clock);
    auto event = Event(1, "end sessions");
    // An hourly event looks at the minute only, so minute 0 makes it due at 10:00 on the very
    // first tick.
    event->m_Settings.m_EveryWhat = kEveryHour;
    event->m_AtTime = CDateTime(1899, 12, 30, 0, 0);
    event->AddAction(Action(KV_ACTION_SESSIONS_TERMINATEALL));
    m_Scheduler.AddEvent(std::move(event));
    // Runs on another thread, so that a deadlock shows up as a timeout of the wait.
    auto ticked = std::async(std::launch::async, [this] { m_Scheduler.OnTimer(); });
    EXPECT_EQ(ticked.wait_for(20s), std::future_status::ready) << "the tick waited for itself";
    // A forced event takes a second path to the same actions and must release the lock as well.
    auto forced = std::async(std::launch::async, [this] { m_Scheduler.ForceEvent("0000000001"); });
    EXPECT_EQ(forced.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(context.m_Seen, 1u);
    // The fixture's context is put back before the local one is destroyed.
    SetEngineContext(&m_Context.context);
}

// A service whose stop fails, in a service manager of the test's own.
class CFailingStopService : public test::CTestStreamService {
  public:
    void Stop() override { throw std::runtime_error("stop failed"); }
};

class ServicesContext : public test::TestEngineContext {
  public:
    ServicesContext() { m_Services.AddService(std::make_unique<CFailingStopService>()); }
    CServiceManager* GetServiceManager() override { return &m_Services; }
    bool WithServiceNamed(const std::string& name, const std::function<void(CService&)>& use) override {
        // The lock is held while the callback runs. If the callback throws, the guard still
        // releases it on the way out.
        std::lock_guard lock(m_Services);
        // Null both for an unknown name and for an entry that is not a CService.
        auto* service = dynamic_cast<CService*>(m_Services.Find(name));
        if (service == nullptr) {
            return false;
        }
        use(*service);
        return true;
    }

    CServiceManager m_Services;
};

TEST_F(SchedulerTest, AFailingActionLogsItsOwnLineReleasesItsLockAndTheEventGoesOn) {
    ServicesContext context;
    SetEngineContext(&context);
    auto event = Event(1, "failing stops");
    event->AddAction(Action(KV_ACTION_SERVICE_STOP, "No such service"));
    // The stop throws while the manager's lock is held. The event must log it and still reach the
    // two actions behind it.
    event->AddAction(Action(KV_ACTION_SERVICE_STOP, "Test Stream service"));
    event->AddAction(Action(KV_ACTION_SERVICE_STOPALL));
    event->AddAction(Action(KV_ACTION_DIALER_DIALPROFILE, "No such profile"));
    Force(std::move(event));
    const std::string lines = WriteCaptured();
    EXPECT_NE(lines.find("\tError:\tCaught exception in CScheduleEventAction::DoAction 1\r\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\tError:\tCaught exception in DoAction KV_ACTION_SERVICE_STOPALL\r\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\tEvent forced: failing stops\r\n"), std::string::npos) << lines;
    // Taken from another thread, because a lock still held by this one might be granted to it
    // again and hide the mistake.
    auto locked = std::async(std::launch::async, [&] { std::lock_guard lock(context.m_Services); });
    EXPECT_EQ(locked.wait_for(10s), std::future_status::ready) << "the service manager's lock was released";
    SetEngineContext(&m_Context.context);
}

}  // namespace
}  // namespace kelvane
