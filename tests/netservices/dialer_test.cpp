// The dialer and its profiles over a throw-away registry and simulated phonebook entries: the load
// defaults, the archive bytes and their merge, both stored password forms, a dial's end states and
// requests by name, hang-ups during a dial, and the restart after too many failures. The simulated
// modem's failure paths: starts that fail, phonebook errors, lines that drop, refused hang-ups. The
// idle check over MIB-II tables the test writes, on a manual clock.

#include "netservices/dialer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/snmp_extension_agent.h"
#include "foundation/stored_password.h"
#include "netservices/dial_status_monitor.h"
#include "platform/clock.h"
#include "platform/ras_api.h"
#include "platform/registry.h"
#include "platform/thread_messages.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"
#include "tests/support/fake_mib_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {
namespace {

// Simulated phonebook entries are written to a temporary registry, a CDialer is loaded over them,
// and its profiles are driven through Dial and HangUp; the verdict comes from state, status text,
// posted messages and log lines. DialerTest owns the dialer and the list of log lines seen so far.
// DialerIdleTest builds on it and calls CheckIdle by hand, with counters and time under the test's
// control. Entries are made before Start, but their values may change between dials, and the next
// dial or hang-up then behaves differently.
constexpr const char* kDialerKey = "Dialer";
// Ends in a backslash, because entry names are appended to it directly.
constexpr const char* kPhonebook = "SYSTEM\\RAS\\Phonebook\\";
// "secret" in the stored form (worked out by hand in the stored password's own test).
constexpr const char* kSecretForm =
    "4A973024BCF692FFAD26DE41A92A289D244B51BC33173E44F5051AFC24B69331E97A4658F516775A";

// Polls on the calling thread, so a condition may use the fixture's unlocked m_Seen. The condition
// is tested before the time is, so one that already holds costs no sleep and even a limit of zero
// gets one test. The standard steady clock is used, so a test's ManualClock does not freeze the
// wait.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DialerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigSetString("Settings", "LogFileDirectory", m_Logs.Path().c_str());
        ConfigSetDWORD(kDialerKey, "LogOptions", 3);
    }
    // Runs after a failed ASSERT too, and after tests that did not start the dialer, so Stop has
    // to cope with a dialer that is not running. Stopping here ends the thread's work while the
    // members below still exist.
    void TearDown() override { m_Dialer.Stop(); }

    // With failError left at 0 the entry connects after connectMs. Entry("Busy", 30, 678) makes
    // one whose dials end in "There is no answer."
    static void Entry(const std::string& name, DWORD connectMs, DWORD failError = 0) {
        const std::string key = kPhonebook + name;
        KeySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), "Simulated", 1);
        KeySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), "ConnectMs", connectMs);
        KeySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), "FailError", failError);
    }
    // Also used after Start, for example to set StartError or HangUpError between two calls on the
    // same profile.
    static void EntryValue(const std::string& name, const char* value, DWORD data) {
        KeySetDWORD(HKEY_LOCAL_MACHINE, (kPhonebook + name).c_str(), value, data);
    }
    // Logged is called for its side effect of fetching new lines; its answer is dropped. The count
    // covers everything in m_Seen, so it accumulates over a test: 1 after a first dial and 4 after
    // three more failures, unless the test clears m_Seen in between.
    int LoggedCount(const std::string& part) {
        Logged(part);
        return static_cast<int>(std::count_if(m_Seen.begin(), m_Seen.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // Starts the dialer over the entries made so far; its log is open.
    void Start() {
        m_Dialer.LoadFromRegistry(kDialerKey);
        m_Dialer.Start();
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(m_Dialer.IsLoaded());
        m_Dialer.OpenLogFile();
    }
    // Moves newly captured lines into m_Seen and then searches the whole list, so a line fetched
    // while looking for another text can still be found later. Clearing m_Seen drops just the
    // lines fetched so far.
    bool Logged(const std::string& part) {
        for (const auto& line : m_Capture.Lines()) {
            m_Seen.push_back(line.text);
        }
        return std::any_of(m_Seen.begin(), m_Seen.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    // Returns the dialer's own profile, changed in place: a second call with other retries also
    // affects pointers taken earlier. The dialer must already know the name, since the lookup's
    // result is used directly.
    std::shared_ptr<CDialerProfile> Profile(const std::string& name, DWORD retries = 1) {
        auto profile = m_Dialer.FindProfile(name);
        DialerProfileSettings settings = profile->GetSettings();
        settings.m_Retries = retries;
        settings.m_AutoConnect = 1;
        profile->SetSettings(settings);
        return profile;
    }

    // Members are destroyed in reverse order, so the dialer goes first, while the capture, the log
    // folder and the registry are still there.
    TempRegistry m_Registry;
    TempFolder m_Logs;
    LogCapture m_Capture;
    std::vector<std::string> m_Seen;
    CDialer m_Dialer;
};

TEST_F(DialerTest, ANewDialerAndALoadHaveTheirOwnDefaults) {
    const DialerSettings fresh = m_Dialer.GetSettings();
    EXPECT_EQ(fresh.m_RasdialTimeout, 180000u);
    EXPECT_EQ(fresh.m_TimerInterval, 2u);
    EXPECT_EQ(fresh.m_EnableRemoteDisconnect, 1u);
    // The key holds nothing but LogOptions, so these fields get the load's own fallbacks. The
    // timeout goes from 180000 to 120000, which shows that a load does not keep the constructor's
    // value.
    m_Dialer.LoadFromRegistry(kDialerKey);
    const DialerSettings loaded = m_Dialer.GetSettings();
    EXPECT_EQ(loaded.m_RasdialTimeout, 120000u);
    EXPECT_EQ(loaded.m_LoggingEnabled, 1u);
    EXPECT_EQ(loaded.m_TimeBetweenRetries, 1000u);
    EXPECT_EQ(loaded.m_IdleTrafficLevel, 60u);
    EXPECT_EQ(loaded.m_CheckTCPConnectionsOnIdle, 1u);
    EXPECT_EQ(loaded.m_EnablePrimary, 0u);
}

TEST_F(DialerTest, ATimerIntervalOfZeroIsUsedAsTwoByTheThread) {
    Entry("Sim", 50);
    ConfigSetDWORD(kDialerKey, "TimerInterval", 0);
    Start();
    // The thread corrects the interval after Start has returned, hence the wait instead of a
    // direct comparison.
    EXPECT_TRUE(WaitUntil([&] { return m_Dialer.GetSettings().m_TimerInterval == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return Logged("Dialer thread started"); }));
}

TEST_F(DialerTest, WithoutThePhonebookTheDialerIsNotLoadedAndTheGatePasses) {
    // The fixture's Start helper cannot serve here, because it asserts that the dialer is loaded.
    m_Dialer.LoadFromRegistry(kDialerKey);
    m_Dialer.Start();
    EXPECT_FALSE(m_Dialer.IsLoaded());
    EXPECT_TRUE(m_Dialer.RefreshPhonebookEntries().empty());
    std::string address;
    EXPECT_FALSE(m_Dialer.GetConnectionAddress("Sim", address));
}

TEST_F(DialerTest, TheArchiveFormByteForByte) {
    // ScrambleString works in place, and the archive carries the password in this form, so the
    // same transformed text goes into the expected bytes.
    std::string scrambled = "pw";
    ScrambleString(scrambled);
    CRight emptyRight;
    // A loaded right of type 0 takes the engine's text for that type.
    emptyRight.SetDescription("Users can access services");
    emptyRight.SetIncludeDefaultRights(0);
    const std::vector<BYTE> right = Stored(emptyRight);
    ByteBuilder bytes;
    // First the number of profiles, then the name by which the load finds or makes the profile.
    // The profile's own form follows and repeats the name in its base part.
    bytes.Dword(1).Text("Sim");
    bytes.Text("Sim").Text("Account user at Sim ");                // the base: Name, Description
    bytes.Dword(1).Dword(0).Dword(60).Text("Sim").Text("user");    // AutoConnect ... Username
    bytes.Text(scrambled).Text("corp").Dword(2).Text("Off Line");  // Password ... StatusText
    std::vector<BYTE> expected = bytes.Bytes();
    // The right is the last part of a profile, so its bytes go between StatusText and the dialer's
    // own lists.
    expected.insert(expected.end(), right.begin(), right.end());
    ByteBuilder tail;
    tail.Word(1).Text("Sim").Word(1).Text("example.com");              // phonebook, local sites
    tail.Dword(1).Dword(3).Dword(5).Dword(0).Dword(60000).Dword(250);  // LoggingEnabled ... retries
    tail.Dword(1).Dword(0).Text("Sim").Text("").Dword(0);              // EnablePrimary ... remote
    const std::vector<BYTE> rest = tail.Bytes();
    expected.insert(expected.end(), rest.begin(), rest.end());

    // Starting from hand-built bytes matters: a save and a load that shared the same mistake would
    // still agree with each other.
    ASSERT_TRUE(LoadFrom(m_Dialer, expected));
    const auto profile = m_Dialer.FindProfile("Sim");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetSettings().m_Password, "pw");
    EXPECT_EQ(profile->GetSettings().m_DisconnectAfter, 60u);
    EXPECT_EQ(m_Dialer.GetLocalSites(), std::vector<std::string>{"example.com"});
    EXPECT_EQ(m_Dialer.GetSettings().m_RasdialTimeout, 60000u);
    EXPECT_EQ(m_Dialer.GetSettings().m_IdleTrafficLevel, 60u) << "not in the archive";
    const std::vector<BYTE> stored = Stored(m_Dialer);
    // The form with four iterators stops at the end of the shorter range, so a mere difference in
    // length also gives a usable offset.
    const auto difference = std::mismatch(stored.begin(), stored.end(), expected.begin(), expected.end());
    EXPECT_EQ(stored, expected) << "first difference at " << (difference.first - stored.begin());
}

TEST_F(DialerTest, AnArchiveLoadMergesTheProfiles) {
    // The pointer is held so that the test can tell an object read in place from a new one with
    // the same name.
    auto kept = std::make_shared<CDialerProfile>(m_Dialer, "Kept");
    m_Dialer.AddProfile(kept);
    m_Dialer.AddProfile(std::make_shared<CDialerProfile>(m_Dialer, "Dropped"));
    CDialer source;
    auto changed = std::make_shared<CDialerProfile>(source, "Kept");
    DialerProfileSettings settings = changed->GetSettings();
    settings.m_Username = "new user";
    changed->SetSettings(settings);
    source.AddProfile(changed);
    source.AddProfile(std::make_shared<CDialerProfile>(source, "Added"));
    // The source holds "Kept" and "Added". Merged into "Kept" and "Dropped", this updates the
    // first, creates the second and removes the profile that the archive does not mention.
    ASSERT_TRUE(LoadFrom(m_Dialer, Stored(source)));
    EXPECT_EQ(m_Dialer.FindProfile("Kept"), kept) << "read in place";
    EXPECT_EQ(kept->GetSettings().m_Username, "new user");
    EXPECT_NE(m_Dialer.FindProfile("Added"), nullptr);
    EXPECT_EQ(m_Dialer.FindProfile("Dropped"), nullptr);

    ByteBuilder hostile;
    // A count of 4294967295 with no profile behind it has to make the load fail, not loop or
    // allocate by that number.
    hostile.Dword(0xFFFFFFFF);
    EXPECT_FALSE(LoadFrom(m_Dialer, hostile.Bytes()));
    ByteBuilder badName;
    // Profile names become part of a registry path, so this one would lead out of
    // "Dialer\\Profiles" to another key.
    badName.Dword(1).Text("..\\Settings");
    EXPECT_FALSE(LoadFrom(m_Dialer, badName.Bytes()));
}

TEST_F(DialerTest, BothStoredPasswordFormsLoadAndTheSaveWritesTheStoredForm) {
    std::string older = "older secret";
    ScrambleString(older);
    ConfigSetString("Dialer\\Profiles\\New", "Password", kSecretForm);
    ConfigSetString("Dialer\\Profiles\\Old", "Password", older.c_str());
    // An unrelated value is enough to make the profile's key exist while its password stays
    // absent.
    ConfigSetDWORD("Dialer\\Profiles\\None", "Retries", 5);
    m_Dialer.LoadFromRegistry(kDialerKey);
    EXPECT_EQ(m_Dialer.FindProfile("New")->GetSettings().m_Password, "secret");
    EXPECT_EQ(m_Dialer.FindProfile("Old")->GetSettings().m_Password, "older secret");
    const DialerProfileSettings none = m_Dialer.FindProfile("None")->GetSettings();
    EXPECT_EQ(none.m_Password, "");
    EXPECT_EQ(none.m_AutoConnect, 1u) << "loaded without the value";
    EXPECT_EQ(none.m_Retries, 5u);
    m_Dialer.SaveToRegistry(kDialerKey);
    std::string saved = ConfigGetString("Dialer\\Profiles\\Old", "Password", "");
    // The same 80 characters as kSecretForm, although this password has 12 characters and that one
    // 6: the stored form's length does not follow the password here.
    EXPECT_EQ(saved.size(), 80u);
    // Decodes in place, so the comparison below sees the plain text.
    DecodeStoredPassword(saved);
    EXPECT_EQ(saved, "older secret");
}

TEST_F(DialerTest, RetriesZeroDialsNothingYetMarksTheProfileDialledAndItDialsLater) {
    Entry("Sim", 50);
    Start();
    const auto profile = Profile("Sim", 0);
    // No attempt is made, yet the dial runs to its last step, which is what sets IsDialled.
    profile->Dial();
    EXPECT_TRUE(profile->IsDialled());
    EXPECT_FALSE(profile->IsDialling()) << "a dial never leaves the profile off line for good";
    EXPECT_FALSE(profile->IsOnline());
    // Changes the retries of the object that the earlier pointer also refers to, so the checks may
    // go on using that pointer.
    Profile("Sim", 1)->Dial();
    EXPECT_TRUE(profile->IsOnline());
    EXPECT_TRUE(Logged("Sim: On line to Sim"));
    std::string address;
    // The lookups by "sim" and "SIM" show that connection names are compared without regard to
    // case.
    EXPECT_TRUE(m_Dialer.GetConnectionAddress("sim", address));
    EXPECT_EQ(address, "10.0.0.1");
    EXPECT_TRUE(m_Dialer.IsEntryOnline("SIM"));
    profile->HangUp();
    EXPECT_FALSE(profile->IsOnline());
    EXPECT_TRUE(Logged("Sim: Disconnected from Sim"));
}

// Every event and every dial status, from any thread.
class Recorder : public CObject, public EventSubscriber, public DialStatusMonitor {
  public:
    // Registers one object for both channels. There is a single monitor slot, and the destructor
    // empties it, so two recorders must not overlap. Statuses sent before construction are not
    // recorded, which is why tests create it before the dial they watch.
    Recorder() {
        TheEngineContext().Events().AddEventSink(this);
        SetDialStatusMonitor(this);
    }
    ~Recorder() override {
        SetDialStatusMonitor(nullptr);
        TheEngineContext().Events().RemoveEventSink(this);
    }
    void QueueMessage(WORD code, const std::string& s1, const std::string&, const std::string& s3) override {
        // Dials may report from the dialer's threads while the test reads, so the lists are
        // guarded by the mutex.
        std::lock_guard lock(m_Mutex);
        if (code == kEventDialerStatus) {
            m_Events.push_back(s1 + ": " + s3);
        }
    }
    bool GetMachineAddress(std::string&) const override { return false; }
    void BroadcastDialStatus(const DialConnectionStatus& status) override {
        std::lock_guard lock(m_Mutex);
        m_States.push_back(status.profileName + " " + std::to_string(status.state));
    }
    // Returns a copy made under the lock, so the caller can iterate while further events arrive.
    std::vector<std::string> Events() {
        std::lock_guard lock(m_Mutex);
        return m_Events;
    }
    std::vector<std::string> States() {
        std::lock_guard lock(m_Mutex);
        return m_States;
    }

  private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Events;
    std::vector<std::string> m_States;
};

// The restart requests posted to the calling thread (the log capture posts there too).
int RestartRequests() {
    // Empties the thread's queue and discards other messages on the way. A call therefore counts
    // the requests posted since the previous one, which lets a loop expect exactly 1 per round.
    int requests = 0;
    for (MSG msg; PeekMessage(&msg, PM_REMOVE);) {
        requests += msg.message == WM_DIALER_RESTART ? 1 : 0;
    }
    return requests;
}

TEST_F(DialerTest, BothDialModesConnectAndOnlyTheSynchronousOneSaysSo) {
    Entry("Sim", 100);
    Start();
    // Two attempts are allowed, so a single "Dial succeeded" line shows that the first success
    // ends the loop.
    const auto profile = Profile("Sim", 2);
    for (const DWORD synchronous : {1u, 0u}) {
        DialerSettings settings = m_Dialer.GetSettings();
        settings.m_UseSynchronousRasdial = synchronous;
        m_Dialer.SetSettings(settings);
        m_Seen.clear();
        profile->Dial();
        EXPECT_TRUE(profile->IsOnline()) << synchronous;
        EXPECT_EQ(profile->GetState(), CDialerProfile::kConnected);
        EXPECT_EQ(LoggedCount("Sim: Dial succeeded"), 1) << "one attempt is enough";
        // Tests both directions: the line must be present in the first round and absent in the
        // second.
        EXPECT_EQ(Logged("Sim: Dialing Synchronous..."), synchronous == 1);
        std::string address;
        EXPECT_TRUE(profile->GetAddress(address));
        EXPECT_EQ(address, "10.0.0.1");
        profile->HangUp();
        EXPECT_FALSE(profile->IsOnline());
    }
}

TEST_F(DialerTest, ADialThatFailsToStartWithAHandleResetsItTwice) {
    Entry("Start", 50);
    EntryValue("Start", "StartError", 651);
    Start();
    // The start fails but still yields a handle, which the profile has to release itself.
    Profile("Start", 1)->Dial();
    EXPECT_TRUE(Logged("Start: RasDial call failed error 651"));
    EXPECT_TRUE(Logged("Start: RasDial call failed but non-null handle - resetting"));
    RASCONN connection;
    // A handle left open would still be found under the entry's name and could get in the way of
    // the next dial.
    EXPECT_FALSE(m_Dialer.FindConnection("Start", connection)) << "the handle was hung up";
    EXPECT_TRUE(m_Dialer.FindProfile("Start")->IsDialled());
}

TEST_F(DialerTest, ThePhonebookErrorsRestartTheDialerAndEndTheDialAtOnce) {
    struct Case {
        DWORD error;
        const char* line;
    };
    const Case cases[] = {
        {614, "R: RasDial failed ERROR_OUT_OF_BUFFERS - restarting dialer thread"},
        {625, "R: RasDial failed ERROR_CORRUPT_PHONEBOOK - restarting dialer thread"},
        {622, "R: RasDial failed ERROR_CANNOT_LOAD_PHONEBOOK - restarting dialer thread"},
    };
    Entry("R", 50);
    // Restart requests are posted to a thread, so the test names its own and reads them back with
    // RestartRequests.
    m_Dialer.SetRestartThread(GetCurrentThreadId());
    Start();
    // Three attempts are allowed so that a single failure line proves the dial was cut short.
    const auto profile = Profile("R", 3);
    for (const Case& c : cases) {
        EntryValue("R", "StartError", c.error);
        m_Seen.clear();
        profile->Dial();
        EXPECT_TRUE(Logged(c.line)) << c.error;
        EXPECT_EQ(LoggedCount("RasDial call failed error"), 1) << "no further attempt";
        EXPECT_EQ(RestartRequests(), 1) << c.error;
        EXPECT_FALSE(profile->IsDialling()) << "the guard ends every way out";
        // An ordinary start failure such as 651 does leave the profile dialled. These errors leave
        // the dial earlier, and the flag stays clear.
        EXPECT_FALSE(profile->IsDialled()) << "the restart ends the dial before its last step";
    }
    // The requests were merely collected and no restart took place, so the same running dialer has
    // to be able to dial again.
    EntryValue("R", "StartError", 0);
    profile->Dial();
    EXPECT_TRUE(profile->IsOnline()) << "the next dial works";
    profile->HangUp();
}

TEST_F(DialerTest, AHangUpHalfASecondIntoASlowConnectLeavesNoFurtherAttempt) {
    Entry("Slow", 2000);
    Start();
    const auto profile = Profile("Slow", 3);
    auto dial = std::async(std::launch::async, [&] { profile->Dial(); });
    // Half a second falls well inside the 2000 ms connect, so the hang-up meets an attempt in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    profile->HangUp();
    ASSERT_EQ(dial.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Longer than one whole connect: an attempt begun wrongly after the hang-up would be up by now
    // and be found below.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    RASCONN connection;
    EXPECT_FALSE(m_Dialer.FindConnection("Slow", connection)) << "no attempt dialled again";
    EXPECT_FALSE(Logged("Dial unsuccessful"));
    EXPECT_FALSE(Logged("Slow: Dial succeeded"));
    EXPECT_FALSE(profile->IsOnline());
}

TEST_F(DialerTest, AHangUpBetweenAttemptsIsKeptUntilTheDialEnds) {
    Entry("Busy", 30, 678);
    // A pause of 1500 ms gives the hang-up a wide window between two attempts.
    ConfigSetDWORD(kDialerKey, "TimeBetweenRetries", 1500);
    Start();
    const auto profile = Profile("Busy", 3);
    auto dial = std::async(std::launch::async, [&] { profile->Dial(); });
    // This line ends the reset after the first failed attempt, so the hang-up that follows lands
    // in the pause, when there is no connection to act on. The request must be remembered until
    // the loop looks at it.
    ASSERT_TRUE(WaitUntil([&] { return Logged("Busy: Disconnected from Busy"); }));
    profile->HangUp();
    ASSERT_EQ(dial.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(LoggedCount("Busy: Dial unsuccessful - resetting"), 1) << "the request was not lost";
    profile->Dial();
    // m_Seen was not cleared: 1 line from the stopped dial plus 3 from the new one make 4. The new
    // dial also shows that the old hang-up request does not linger.
    EXPECT_EQ(LoggedCount("Busy: Dial unsuccessful - resetting"), 4) << "the next dial tries again";
}

TEST_F(DialerTest, ALineThatDropsShowsDisconnectedAndStateZero) {
    Entry("Drop", 2000);
    // The line drops at 300 ms, before the 2000 ms connect could finish, so this dial does not get
    // on line.
    EntryValue("Drop", "DropMs", 300);
    Entry("Late", 50);
    // Here the connect takes 50 ms and the drop comes later, so the dial succeeds first and the
    // loss is noticed by a later IsOnline.
    EntryValue("Late", "DropMs", 800);
    Start();
    const auto early = Profile("Drop", 1);
    early->Dial();
    EXPECT_TRUE(Logged("Drop: Disconnected"));
    EXPECT_EQ(early->GetState(), CDialerProfile::kOffLine);
    const auto late = Profile("Late", 1);
    late->Dial();
    EXPECT_TRUE(late->IsOnline());
    EXPECT_TRUE(WaitUntil([&] { return !late->IsOnline(); }));
    EXPECT_EQ(late->GetState(), CDialerProfile::kOffLine);
    std::string address;
    EXPECT_FALSE(late->GetAddress(address));
    // A failed lookup still writes to the output, so callers must go by the return value and not
    // by whether the text is empty.
    EXPECT_EQ(address, "0.0.0.0");
    // Hanging up a line that has already gone must be harmless.
    late->HangUp();
}

TEST_F(DialerTest, AConnectionInErrorIsStateTwoWithTheSystemText) {
    Entry("Err", 20, RAS_ERROR_NO_ANSWER);
    Start();
    RASDIALPARAMS params;
    params.szEntryName = "Err";
    HRASCONN handle = 0;
    // Dialled through the RAS call itself, because a profile's Dial would reset the failed
    // connection. This way the connection stays in its error state until the handle is hung up
    // below.
    ASSERT_EQ(RasDial(nullptr, params, nullptr, &handle), RAS_ERROR_NO_ANSWER);
    const auto profile = Profile("Err", 1);
    // IsOnline comes first because it tests the connection; the state and text read next are the
    // outcome of that test.
    EXPECT_FALSE(profile->IsOnline());
    EXPECT_EQ(profile->GetState(), CDialerProfile::kError);
    EXPECT_EQ(profile->GetStatusText(), "There is no answer.");
    std::string address;
    EXPECT_FALSE(profile->GetAddress(address));
    RasHangUp(handle);
    EXPECT_FALSE(profile->IsOnline());
    EXPECT_EQ(profile->GetState(), CDialerProfile::kOffLine) << "the next test leaves the error";
    EXPECT_EQ(profile->GetStatusText(), "Off Line");
}

TEST_F(DialerTest, ARefusedHangUpStillMakesItsThreeAttempts) {
    Entry("Stuck", 20);
    Start();
    const auto profile = Profile("Stuck", 1);
    // With no connection to reset, the hang-up still runs to its end and logs the missing
    // connection once, not once per attempt.
    profile->HangUp();
    EXPECT_EQ(LoggedCount("Stuck: Could not find connection to reset"), 1) << "in the first attempt only";
    EXPECT_TRUE(Logged("Stuck: Disconnected from Stuck"));
    profile->Dial();
    ASSERT_TRUE(profile->IsOnline());
    // Set after the dial, so that the connection exists and just its hang-up is refused.
    EntryValue("Stuck", "HangUpError", RAS_ERROR_FROM_DEVICE);
    m_Seen.clear();
    profile->HangUp();
    EXPECT_EQ(LoggedCount("RasHangUp returned error code 651"), 3);
    EXPECT_TRUE(Logged("Stuck: The modem (or other connecting device) has reported an error."));
    // Three refusals do not leave the profile on line: the hang-up finishes with its usual text
    // and state. The second hang-up, with the error removed, then clears the connection itself.
    EXPECT_EQ(profile->GetStatusText(), "Disconnected from Stuck");
    EXPECT_EQ(profile->GetState(), CDialerProfile::kOffLine);
    EntryValue("Stuck", "HangUpError", 0);
    profile->HangUp();
    EXPECT_FALSE(profile->IsOnline());
}

TEST_F(DialerTest, TheDescriptionNamesTheAccountAndWhetherTheGateMayDial) {
    auto profile = std::make_shared<CDialerProfile>(m_Dialer, "Sim");
    DialerProfileSettings settings = profile->GetSettings();
    settings.m_Username = "joe";
    settings.m_ProfileName = "ISP";
    // The enabled form ends in a blank, and "(disabled)" is appended after it, so the blank
    // belongs to the expected text.
    for (const auto& [autoConnect, expected] :
         {std::pair{1u, "Account joe at ISP "}, std::pair{0u, "Account joe at ISP (disabled)"}}) {
        settings.m_AutoConnect = autoConnect;
        profile->SetSettings(settings);
        EXPECT_EQ(profile->GetDescription(), expected);
        // The qualified call bypasses the override and reads the text stored in the base, which is
        // also what the archive writes.
        EXPECT_EQ(profile->CFilterComponent::GetDescription(), expected) << "kept as the Description";
    }
}

TEST_F(DialerTest, TheDialPasswordReachesNoLogLineAndNoStatus) {
    Entry("Sim", 50);
    Entry("Busy", 30, 678);
    ConfigSetDWORD(kDialerKey, "TimeBetweenRetries", 10);
    Start();
    Recorder recorder;
    // One entry connects and one fails, so the texts of both outcomes are searched for the
    // password.
    for (const char* name : {"Sim", "Busy"}) {
        const auto profile = Profile(name, 2);
        DialerProfileSettings settings = profile->GetSettings();
        settings.m_Username = "joe";
        settings.m_Password = "pw-k3lv4ne";
        profile->SetSettings(settings);
        profile->Dial();
        profile->HangUp();
        EXPECT_NE(profile->GetStatusText().find("Disconnected"), std::string::npos);
    }
    // A line that must be there comes first. It shows that the capture works, without which the
    // absence check below would prove nothing.
    EXPECT_TRUE(Logged("Sim: Dial succeeded"));
    EXPECT_FALSE(Logged("pw-k3lv4ne"));
    for (const std::string& event : recorder.Events()) {
        EXPECT_EQ(event.find("pw-k3lv4ne"), std::string::npos) << event;
    }
}

TEST_F(DialerTest, AFailingDialTriesRetriesTimesAndEndsInTheErrorText) {
    Entry("Busy", 30, 678);
    // Shortens the pause between the attempts; the load's fallback would be 1000 ms.
    ConfigSetDWORD(kDialerKey, "TimeBetweenRetries", 10);
    Start();
    Profile("Busy", 2)->Dial();
    EXPECT_TRUE(Logged("Busy: There is no answer."));
    // m_Seen can be counted directly, because Dial has returned and the Logged call above has
    // fetched its lines.
    EXPECT_EQ(std::count_if(m_Seen.begin(), m_Seen.end(),
                            [](const std::string& line) {
                                return line.find("Dial unsuccessful") != std::string::npos;
                            }),
              2);
    EXPECT_FALSE(m_Dialer.FindProfile("Busy")->IsDialling());
}

TEST_F(DialerTest, AHangUpDuringADialStopsTheRemainingAttempts) {
    // A connect of 60 seconds cannot finish within the 20 second wait below, so the dial is ready
    // in time because of the hang-up.
    Entry("Slow", 60000);
    Start();
    const auto profile = Profile("Slow", 3);
    auto dial = std::async(std::launch::async, [&] { profile->Dial(); });
    RASCONN connection;
    // Waits until the modem knows the connection; an earlier hang-up would come before the attempt
    // and test something else.
    ASSERT_TRUE(WaitUntil([&] { return m_Dialer.FindConnection("Slow", connection); }));
    profile->HangUp();
    ASSERT_EQ(dial.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(Logged("Dial unsuccessful")) << "no further attempt";
}

TEST_F(DialerTest, RequestsCarryTheNameAndARemovedProfileLivesUntilItsDialEnds) {
    // The 400 ms leave time to remove the profile while its dial is still running.
    Entry("Sim", 400);
    Start();
    // The temporary shared pointer dies with this statement, so the test itself does not keep the
    // profile alive.
    std::weak_ptr<CDialerProfile> watched = Profile("Sim", 1);
    ASSERT_TRUE(m_Dialer.PostRequest(true, "Sim"));
    ASSERT_TRUE(WaitUntil([&] { return Logged("Sim: Opening Port"); }));
    // Takes away the dialer's reference; from here the running dial is the remaining owner, and
    // the profile expires when it ends.
    m_Dialer.RemoveProfile("Sim");
    EXPECT_FALSE(watched.expired()) << "the dial holds it";
    EXPECT_TRUE(WaitUntil([&] { return Logged("Sim: Dial succeeded"); }));
    EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
    // Posting succeeds even for a name that no longer exists. The name is looked up when the
    // request is handled, which is why the refusal appears in the log and not in the return value.
    ASSERT_TRUE(m_Dialer.PostRequest(true, "Sim"));
    EXPECT_TRUE(WaitUntil([&] { return Logged("Request for unknown dialer profile Sim ignored"); }));
    // A handle that belongs to no dial, as a late notification might carry after its connection
    // has gone.
    m_Dialer.RasDialNotifier(123456, RASCS_Connected, 0);
    EXPECT_TRUE(Logged("Dial notification for unknown connection 123456 ignored"));
}

TEST_F(DialerTest, EveryStatusTextChangeIsEvent63AndEveryDialStateReachesTheMonitor) {
    Entry("Sim", 50);
    Start();
    Recorder recorder;
    const auto profile = Profile("Sim", 1);
    profile->SetStatusText("Same");
    profile->SetStatusText("Same");
    profile->Dial();
    const std::vector<std::string> events = recorder.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Sim: Same"), 1) << "an unchanged text does nothing";
    EXPECT_NE(std::find(events.begin(), events.end(), "Sim: On line to Sim"), events.end());
    const std::vector<std::string> states = recorder.States();
    ASSERT_FALSE(states.empty());
    // State 0 is RASCS_OpenPort, and 8192, or 0x2000, is RASCS_Connected, so the monitor sees the
    // dial from its first step to its last.
    EXPECT_EQ(states.front(), "Sim 0");
    EXPECT_EQ(states.back(), "Sim 8192");
}

TEST_F(DialerTest, TheSystemAutodialValueLivesUnderTheCurrentUser) {
    // With no value stored the answer is false; the fallback 7 further down then tells a written
    // value from a missing one.
    EXPECT_FALSE(m_Dialer.GetSystemAutodial());
    m_Dialer.SetSystemAutodial(true);
    EXPECT_EQ(
        KeyGetDWORD(HKEY_CURRENT_USER, "Software\\Microsoft\\windows\\CurrentVersion\\Internet Settings",
                    "EnableAutodial", 7),
        1u);
    EXPECT_TRUE(m_Dialer.GetSystemAutodial());
}

TEST_F(DialerTest, TwentyOneExceptionsInOneTickRestartTheDialerWithItsProfiles) {
    Entry("Sim", 50);
    // Counted before the thread runs, so that no timer tick resets the count meanwhile.
    auto profile = std::make_shared<CDialerProfile>(m_Dialer, "Sim");
    DialerProfileSettings settings = profile->GetSettings();
    settings.m_Username = "kept";
    profile->SetSettings(settings);
    // Added before the load, which must leave a profile alone that it finds neither in the
    // registry nor with other settings there.
    m_Dialer.AddProfile(profile);
    m_Dialer.SetRestartThread(GetCurrentThreadId());
    m_Dialer.LoadFromRegistry(kDialerKey);
    m_Dialer.OpenLogFile();
    // Calls the handler directly: calls 1 to 20 post nothing, and call 21 posts the request.
    for (int exception = 0; exception < 20; ++exception) {
        m_Dialer.OnLoopException();
    }
    EXPECT_EQ(RestartRequests(), 0) << "twenty are tolerated";
    m_Dialer.OnLoopException();
    EXPECT_EQ(RestartRequests(), 1);
    EXPECT_TRUE(Logged("(20 this second)"));
    EXPECT_TRUE(Logged("Too many exceptions in CDialer::Run - restarting thread"));
    // The engine's restart: stop, then start again.
    m_Dialer.Start();
    // TakeRestartPending hands over the flag and clears it. Here it is true, so Stop keeps the
    // profiles; at the second stop it is false, and the same call deletes them.
    m_Dialer.Stop(m_Dialer.TakeRestartPending());
    m_Dialer.Start();
    ASSERT_NE(m_Dialer.FindProfile("Sim"), nullptr);
    // This username was not saved to the registry, so it can only come from the object kept in
    // memory.
    EXPECT_EQ(m_Dialer.FindProfile("Sim")->GetSettings().m_Username, "kept");
    EXPECT_FALSE(m_Dialer.TakeRestartPending());
    m_Dialer.Stop(m_Dialer.TakeRestartPending());
    EXPECT_EQ(m_Dialer.FindProfile("Sim"), nullptr) << "only the engine's stop deletes them";
}

// A context whose machine table the test fills.
class MachinesContext : public DefaultEngineContext {
  public:
    bool HasClientMachines() override { return m_HasMachines; }
    bool m_HasMachines = false;
};

// The idle check over MIB-II tables the test writes, on a clock that moves when told. The profile
// is not the dialer's own, so the dialer's timer leaves its counters alone.
class DialerIdleTest : public DialerTest {
  protected:
    static constexpr DWORD kLinkAddress = 0x0A000001;  // 10.0.0.1, the simulated modem's
    static constexpr DWORD kLinkIndex = 7;

    void SetUp() override {
        DialerTest::SetUp();
        SetEngineContext(&m_Context);
        // The order matters: SetCounters changes element 1, which has to be the PPP link.
        m_Tables->interfaces = {testing::FakeInterface(1, "lo", MIB_IF_TYPE_LOOPBACK),
                                testing::FakeInterface(kLinkIndex, "ppp0", MIB_IF_TYPE_PPP)};
        // The second row ties the modem's address to interface 7. That is how the idle check gets
        // from a profile's address to the counters of its link.
        m_Tables->addresses = {{0x7F000001, 1, 0xFF000000, 1, 65535},
                               {kLinkAddress, kLinkIndex, 0xFFFFFFFF, 1, 65535}};
        // A cache lifetime of zero makes the next check read the tables afresh; otherwise counters
        // changed between two calls could be missed.
        theSnmpExtensionAgent.ReplaceSource(std::make_unique<testing::FakeMibSource>(m_Tables),
                                            std::chrono::milliseconds(0));
        // These values must be in the registry before Start loads the dialer.
        ConfigSetDWORD(kDialerKey, "UseSynchronousRasdial", 1);
        ConfigSetDWORD(kDialerKey, "IdleTrafficLevel", 100);
        ConfigSetDWORD(kDialerKey, "TimerInterval", 2);
    }
    void TearDown() override {
        // The dialer stops first, because its thread may still use the agent and the context. Then
        // the process-wide source and context are put back, so that neither refers to this
        // fixture's members after it is gone.
        DialerTest::TearDown();
        theSnmpExtensionAgent.ReplaceSource(MakeSystemMibSource(), CSnmpExtensionAgent::kSystemCacheLifetime);
        SetEngineContext(nullptr);
    }
    // A dialled profile of `entry`, on line.
    std::shared_ptr<CDialerProfile> Dialled(const std::string& entry) {
        auto profile = std::make_shared<CDialerProfile>(m_Dialer, entry);
        DialerProfileSettings settings = profile->GetSettings();
        settings.m_Retries = 1;
        settings.m_DisconnectAfter = 60;
        settings.m_AutoConnect = 1;
        profile->SetSettings(settings);
        // Dialling through the profile also marks it as dialled, a condition for an idle hang-up.
        profile->Dial();
        EXPECT_TRUE(profile->IsOnline());
        return profile;
    }
    void SetCounters(DWORD in, DWORD out) {
        m_Tables->interfaces[1].inOctets = in;
        m_Tables->interfaces[1].outOctets = out;
    }
    void SetCheckTcp(DWORD check) {
        DialerSettings settings = m_Dialer.GetSettings();
        settings.m_CheckTCPConnectionsOnIdle = check;
        m_Dialer.SetSettings(settings);
    }

    // ScopedClock refers to m_Clock, so it is declared after it and destroyed before it. These
    // members go before the base's dialer does, which is another reason to stop it in TearDown.
    ManualClock m_Clock{1000000};
    ScopedClock m_UseClock{m_Clock};
    MachinesContext m_Context;
    std::shared_ptr<testing::FakeMibTables> m_Tables = std::make_shared<testing::FakeMibTables>();
};

TEST_F(DialerIdleTest, TrafficAgainstTheLevelAndOpenTcpConnectionsDecide) {
    // The counters run from the first check to the second. A TCP row counts as activity when it is
    // opening or established, is on the link's own address and the setting asks for it; a closing
    // one does not.
    struct Case {
        const char* name;
        DWORD fromIn, fromOut, toIn, toOut;
        DWORD tcpState;
        DWORD tcpAddress;
        DWORD checkTcp;
        bool idle;
    };
    constexpr DWORD kNone = MIB_TCP_STATE_CLOSED;
    constexpr DWORD kEstab = MIB_TCP_STATE_ESTAB;
    // The level of 100 over the 2 second interval allows 200 bytes, in and out together. 101 + 100
    // = 201 is busy, while 100 + 100 = 200 is still idle. Differences are taken modulo 2^32: from
    // 0xFFFFFFF0 to 0x30 is 64, twice makes 128, so a wrap stays idle. Going back from 5000 to 100
    // looks like 4294962396 bytes and counts as busy.
    const Case cases[] = {
        {"above the level", 1000, 1000, 1101, 1100, kNone, 0, 1, false},
        {"equal to the level", 1000, 1000, 1100, 1100, kNone, 0, 1, true},
        {"below the level", 1000, 1000, 1050, 1000, kNone, 0, 1, true},
        {"equal, an open connection", 1000, 1000, 1100, 1100, kEstab, kLinkAddress, 1, false},
        {"an opening connection", 1000, 1000, 1000, 1000, MIB_TCP_STATE_SYN_SENT, kLinkAddress, 1, false},
        {"a closing connection", 1000, 1000, 1000, 1000, MIB_TCP_STATE_FIN_WAIT1, kLinkAddress, 1, true},
        {"an open connection, not asked", 1000, 1000, 1000, 1000, kEstab, kLinkAddress, 0, true},
        {"an open connection elsewhere", 1000, 1000, 1000, 1000, kEstab, 0x7F000001, 1, true},
        {"counters that wrapped", 0xFFFFFFF0, 0xFFFFFFF0, 0x30, 0x30, kNone, 0, 1, true},
        {"counters that went back", 5000, 5000, 100, 5000, kNone, 0, 1, false},
    };
    Entry("Link", 10);
    Start();
    const auto profile = Dialled("Link");
    for (const Case& c : cases) {
        SetCheckTcp(c.checkTcp);
        m_Tables->connections.clear();
        SetCounters(c.fromIn, c.fromOut);
        // Sets the baseline for this case. Its own verdict is ignored, since it compares with the
        // counters the previous case left behind.
        profile->CheckIdle();
        SetCounters(c.toIn, c.toOut);
        if (c.tcpState != kNone) {
            // Added after the baseline, so the second check alone sees the connection.
            m_Tables->connections.push_back({c.tcpState, c.tcpAddress, 40000, 0xC6336401, 80});
        }
        profile->CheckIdle();
        // A running idle timer is the visible verdict: it starts when the link is found idle and
        // stops when it is busy.
        EXPECT_EQ(profile->IsIdleTimerRunning(), c.idle) << c.name;
    }
    EXPECT_TRUE(profile->IsOnline()) << "the clock stood still";
}

TEST_F(DialerIdleTest, WithoutAnAddressTheClientMachinesDecide) {
    Entry("NoAddress", 10);
    KeySetString(HKEY_LOCAL_MACHINE, (std::string(kPhonebook) + "NoAddress").c_str(), "Address", "");
    Start();
    const auto profile = Dialled("NoAddress");
    // Going from true to false and back shows that the timer starts and is stopped again. One
    // check per round is enough, as no counters are compared.
    for (const bool machines : {true, false, true}) {
        m_Context.m_HasMachines = machines;
        profile->CheckIdle();
        EXPECT_EQ(profile->IsIdleTimerRunning(), !machines) << machines;
    }
}

TEST_F(DialerIdleTest, AnIdleLinkIsHungUpAfterDisconnectAfterOnlyWhenDialledAndMarked) {
    Entry("Link", 10);
    Start();
    const auto profile = Dialled("Link");
    SetCounters(1000, 1000);
    // The first check takes the baseline; the second finds no traffic since then and starts the
    // timer.
    profile->CheckIdle();
    profile->CheckIdle();
    ASSERT_TRUE(profile->IsIdleTimerRunning());
    // Moves the clock exactly to the 60 second deadline. The hang-up needs a time beyond it, so
    // 60000 ms keeps the line and 60001 ms ends it.
    m_Clock.Advance(std::chrono::seconds(60));
    profile->CheckIdle();
    EXPECT_TRUE(profile->IsOnline()) << "the deadline itself is not past";
    m_Clock.Advance(std::chrono::milliseconds(1));
    profile->CheckIdle();
    EXPECT_TRUE(Logged("Link: Timing out connection"));
    EXPECT_FALSE(profile->IsOnline());

    // Not marked for the gate, or not dialled by this dialer: never hung up for idleness.
    auto unmarked = Dialled("Link");
    DialerProfileSettings settings = unmarked->GetSettings();
    settings.m_AutoConnect = 0;
    unmarked->SetSettings(settings);
    // Shares the entry with the profile above and so sees the line as up, but Dial was not called
    // on this object.
    auto foreign = std::make_shared<CDialerProfile>(m_Dialer, "Link");
    settings = foreign->GetSettings();
    settings.m_AutoConnect = 1;
    foreign->SetSettings(settings);
    // The same steps that hung up the first profile: baseline, a second quiet check, then a check
    // after the deadline. Here the line must survive them.
    for (const auto& profileUnderTest : {unmarked, foreign}) {
        profileUnderTest->CheckIdle();
        profileUnderTest->CheckIdle();
        m_Clock.Advance(std::chrono::seconds(61));
        profileUnderTest->CheckIdle();
        EXPECT_TRUE(profileUnderTest->IsOnline());
    }
    // Ends the line that both profiles were looking at.
    unmarked->HangUp();
}

}  // namespace
}  // namespace kelvane::test
