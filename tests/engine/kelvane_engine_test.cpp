/*
 * Drives CKelvaneEngine through start, ticks, saves and stop, and checks the order of its steps.
 * The engine is given a RecordingSteps, which notes each step as text in place of the engine's own
 * work. The engine thread appends to that list while the test thread waits on it, so one mutex and
 * a condition variable guard it, and the fixture posts messages to find moments when a tick is
 * over. The later tests do without the recorder: they remove an account and look for traces of it
 * in memory and registry, run registered parts, and check which thread owns the socket window.
 */
#include "engine/kelvane_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/engine_context.h"
#include "engine/service.h"
#include "engine/service_manager.h"
#include "foundation/config_store.h"
#include "foundation/snmp_extension_agent.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_wnd.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "policy/recipient.h"
#include "policy/user.h"
#include "tests/support/alert_sink.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

using Steps = std::vector<std::string>;

// Records every step the engine takes, in order, and pauses for nothing.
class RecordingSteps : public EngineSteps {
  public:
    // Returns a copy made under the lock, so a test can compare the list while the engine thread
    // goes on recording.
    Steps Taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        taken_.clear();
    }
    // Matches the whole text, so a configuration step has to be asked for with its marker, as in
    // "SaveConfiguration -".
    std::size_t Count(const std::string& step) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(taken_.begin(), taken_.end(), step));
    }
    // Waits until `step` has been recorded `times` times.
    bool WaitFor(const std::string& step, std::size_t times = 1) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first wait, so a step recorded earlier is found at
        // once. The answer is false when ten seconds pass without it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return static_cast<std::size_t>(std::count(taken_.begin(), taken_.end(), step)) >= times;
        });
    }

    // Called inside the TickMachines step, on the thread that takes it, and read without the lock.
    // Change it between two calls of Tick(), when the engine thread has finished the previous
    // tick.
    std::function<void()> onTick;
    // Called inside every SaveConfiguration step, on the saving thread.
    std::function<void()> onSave;
    // Each flag makes its step throw after it has been recorded, so the failing step still shows
    // in Taken().
    bool failLoad = false;
    bool failLanguage = false;
    bool failSave = false;

    void Sleep(DWORD ms) override { Record("Sleep " + std::to_string(ms)); }
    // Records the step in place of the engine's own part, then takes the parts registered for it.
    void Take(EngineStep step) override {
        // Recorded before the switch for two reasons: a step that throws below is still listed,
        // and the registry is described as it stood when the step began.
        Record(Describe(step));
        switch (step) {
            case EngineStep::CreateLanguageResources:
                if (failLanguage) {
                    throw std::runtime_error("no language");
                }
                break;
            case EngineStep::LoadConfiguration:
                if (failLoad) {
                    throw std::runtime_error("bad configuration");
                }
                break;
            case EngineStep::SaveConfiguration:
                // Runs after Record() has released the lock, so the callback may block for as long
                // as a test likes while other threads still use Count() and WaitFor().
                if (onSave) {
                    onSave();
                }
                if (failSave) {
                    throw std::runtime_error("registry full");
                }
                break;
            case EngineStep::CreateBuiltInAccounts:
                // Thrown each time, so an ordinary start-up also proves that the engine carries
                // on: the expected list has StartLogWriter directly after CreateBuiltInAccounts.
                throw std::runtime_error("a failing step leaves its piece out");
            case EngineStep::TickMachines:
                if (onTick) {
                    onTick();
                }
                break;
            default:
                break;
        }
        // Not reached when the switch has thrown, so a step that fails here takes none of its
        // registered parts.
        TakeRegisteredParts(step);
    }
    void DialerLog(DWORD level, const std::string& line) override {
        Record("DialerLog " + std::to_string(level) + " " + line);
    }

  private:
    // The step's name, with what the configuration steps see in the registry.
    static std::string Describe(EngineStep step) {
        std::string name = EngineStepName(step);
        switch (step) {
            case EngineStep::LoadConfiguration:
            case EngineStep::SaveConfiguration:
                // The marker is read under the root key in force at that moment, which tells the
                // tests where a load or save is working. "LoadConfiguration older" followed by
                // "SaveConfiguration -" means that the root changed in between.
                return name + " " + ConfigGetString("Settings", "Marker", "-");
            case EngineStep::CreateSystemServices:
            case EngineStep::StartServices:
                // The suffix shows whether the "Setup" key still exists. A normal start has it at
                // CreateSystemServices and no longer at StartServices.
                return name + (KeyExists(ConfigOpenRootKey(), "Setup") ? " Setup" : "");
            default:
                return name;
        }
    }
    void Record(std::string step) {
        {
            // The inner block releases the lock before notify_all(), so a woken waiter does not
            // run straight into a held mutex.
            std::lock_guard lock(mutex_);
            taken_.push_back(std::move(step));
        }
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Steps taken_;
};

// Gives each test its own engine with a recorder inside. The registry is declared before the
// engine, so it is built first and destroyed last, and the engine's whole life falls within it.
class KelvaneEngineTest : public ::testing::Test {
  protected:
    KelvaneEngineTest() {
        auto steps = std::make_unique<RecordingSteps>();
        // The plain pointer is taken before the move, which empties the unique_ptr. The engine
        // owns the recorder from then on, so steps_ must not be used once engine_ is gone.
        steps_ = steps.get();
        engine_ = std::make_unique<CKelvaneEngine>(std::move(steps));
    }
    ~KelvaneEngineTest() override {
        // A test that stops the engine itself sets started_ back to false, so that the engine is
        // not stopped a second time here.
        if (started_) {
            engine_->Stop(false);
            engine_->WaitForExit(10000);
        }
    }

    // A failed ASSERT leaves just this helper, not the test that called it, so the test would go
    // on with an engine that is not ready.
    void StartAndWaitUntilReady() {
        ASSERT_TRUE(engine_->Start());
        // Set as soon as Start() succeeds, so that the destructor stops the engine even when one
        // of the later checks fails.
        started_ = true;
        ASSERT_TRUE(steps_->WaitFor("StartDialerMonitor"));
        // The timer is the last thing set up; wait for it as well.
        for (int i = 0; i < 1000 && engine_->TimerId() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(engine_->TimerId(), 0u);
    }

    // Posts a tick, then a restart request, and waits for the restart: every step of the tick has
    // been taken by then, also when the tick did nothing.
    void Tick(UINT_PTR timerId) {
        // Counted before posting, because the start-up itself records a StartDialer. With one in
        // the list the wait is for the second; after Clear() it is for the first.
        const std::size_t restarts = steps_->Count("StartDialer");
        engine_->PostThreadMessage(WM_TIMER, timerId, 0);
        engine_->PostThreadMessage(WM_RESTART_DIALER, 0, 0);
        ASSERT_TRUE(steps_->WaitFor("StartDialer", restarts + 1));
    }

    // The steps after the last restart request that belong to ticks.
    Steps TickSteps() {
        // Goes through everything since the last Clear(), not just the latest tick, and drops the
        // three steps a restart request causes. Without a Clear() in between, the steps of several
        // ticks add up.
        Steps ticks;
        for (const auto& step : steps_->Taken()) {
            if (step != "StopDialer" && step != "StartDialer" && step != "Sleep 3000") {
                ticks.push_back(step);
            }
        }
        return ticks;
    }

    test::TempRegistry registry_;
    RecordingSteps* steps_;
    std::unique_ptr<CKelvaneEngine> engine_;
    bool started_ = false;
};

TEST_F(KelvaneEngineTest, StartsUpAndStopsInOrder) {
    ConfigSetRootNames("Varn Software", "Kelvane");
    ConfigSetString("Setup", "FirstRun", "1");
    // A subkey makes sure that "Setup" disappears even when it is not a flat key.
    ConfigSetString("Setup\\Deeper", "Value", "1");
    StartAndWaitUntilReady();
    EXPECT_EQ(
        steps_->Taken(),
        (Steps{"CreateLanguageResources", "LoadConfiguration -", "InitialiseMibAgent",
               "ReadOperatingSystemVersion", "LoadIcmp", "CreateSocketEventWindow", "CreateBuiltInAccounts",
               "StartLogWriter", "Sleep 1000", "OpenHistoryTable", "CreateSchedulerThread", "LoadCacheIndex",
               "StartDialer", "BuildInterfaceTable", "OpenLogFiles", "EnsureDefaultRights",
               "CreateSystemServices Setup", "StartServices", "StartDialerMonitor"}));
    EXPECT_EQ(ConfigGetDWORD("Settings", "Version", 0), 769u);
    ASSERT_NE(engine_->StartedMutex(), nullptr);

    // Empties the list so that the comparison below sees the steps of the stop and nothing of the
    // start-up.
    steps_->Clear();
    engine_->Stop(false);
    started_ = false;
    ASSERT_TRUE(engine_->WaitForExit(10000));
    EXPECT_EQ(engine_->ExitCode(), 0);
    // The engine thread ends after the whole order, freeing ICMP last.
    EXPECT_EQ(steps_->Taken(),
              (Steps{"EndServiceSessions", "ShutDownServices", "ShutDownDialerMonitor", "DeleteMachines",
                     "Sleep 500", "StopScheduler", "CloseCache", "StopDialer", "Sleep 500", "DeleteAccounts",
                     "DeleteLocations", "ClearSubscribers", "StopLogWriter", "Sleep 3000", "DeleteLeases",
                     "DeleteLanguageResources", "FreeIcmp"}));
    EXPECT_EQ(engine_->TimerId(), 0u);

    // The stop keeps the started mutex for good: a save from another thread finds it taken.
    bool saveCouldRun = true;
    // The attempt needs a thread of its own: Stop() ran on the test's thread, and a mutex lets its
    // owner in again. Wait(0) answers at once instead of blocking.
    std::thread save([&] { saveCouldRun = engine_->StartedMutex()->Wait(0); });
    save.join();
    EXPECT_FALSE(saveCouldRun);
}

// With no engine thread to wait for, the stop still goes through its order on the caller. It ends
// at DeleteLanguageResources and not at FreeIcmp, because that last step belongs to the engine
// thread.
TEST_F(KelvaneEngineTest, StopBeforeTheEngineThreadStartedDoesNotWait) {
    engine_->Stop(false);
    EXPECT_EQ(steps_->Taken().front(), "EndServiceSessions");
    EXPECT_EQ(steps_->Taken().back(), "DeleteLanguageResources");
}

TEST_F(KelvaneEngineTest, CopiesTheOlderInstallationOnce) {
    ConfigSetRootNames("Varn Software", "Kelvane 2");
    // The marker exists under the older root alone. The load therefore reports "older", while the
    // save that follows reports "-", because it already works under the current root and the
    // recorder copies no values.
    ConfigSetString("Settings", "Marker", "older");
    ASSERT_TRUE(engine_->Start());
    started_ = true;
    ASSERT_TRUE(steps_->WaitFor("StartDialerMonitor"));
    Steps taken = steps_->Taken();
    // The first three steps tell the copy apart from a normal start. The list is longer than that
    // by now, since StartDialerMonitor has been seen, so resize() cuts and never pads.
    taken.resize(3);
    EXPECT_EQ(taken, (Steps{"CreateLanguageResources", "LoadConfiguration older", "SaveConfiguration -"}));
    EXPECT_EQ(ConfigGetDWORD("Settings", "Version", 0), 769u);

    // The current key now has "Settings": the next start loads it normally.
    auto steps = std::make_unique<RecordingSteps>();
    RecordingSteps* secondSteps = steps.get();
    CKelvaneEngine again(std::move(steps));
    secondSteps->failLoad = true;  // and stop there, before a second engine thread starts
    EXPECT_FALSE(again.Start());
    // The "-" is the proof here: a second copy would have loaded under the older root and shown
    // its marker.
    EXPECT_EQ(secondSteps->Taken(), (Steps{"CreateLanguageResources", "LoadConfiguration -"}));
}

// The event log's lines, for the test that reads them.
class EventLines : public EventLogSink {
  public:
    // Puts source, type and text on one line, so a test can compare a whole entry as a single
    // string.
    void Write(const std::string& source, WORD type, const std::string& text) override {
        std::lock_guard lock(m_Mutex);
        m_Lines.push_back(source + " " + EventTypeName(type) + " " + text);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_Mutex);
        return m_Lines;
    }

  private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

TEST_F(KelvaneEngineTest, VersionIsWrittenEvenWhenTheLoadFails) {
    auto events = std::make_shared<EventLines>();
    SetEventLogSink(events);
    steps_->failLoad = true;
    // started_ stays false after a failed start, so the fixture does not try to stop an engine
    // that never ran.
    EXPECT_FALSE(engine_->Start());
    SetEventLogSink(nullptr);
    // Names the root again so that the check reads this key, whichever root the failed start has
    // left in force.
    ConfigSetRootNames("Varn Software", "Kelvane");
    EXPECT_EQ(ConfigGetDWORD("Settings", "Version", 0), 769u);
    EXPECT_EQ(events->Lines(),
              (std::vector<std::string>{
                  "KelvaneEngine error The configuration could not be loaded: bad configuration"}));
}

TEST_F(KelvaneEngineTest, StartFailsWithoutLanguageResources) {
    steps_->failLanguage = true;
    EXPECT_FALSE(engine_->Start());
    // The list ends with the step that failed, so the configuration is not even read without
    // language resources.
    EXPECT_EQ(steps_->Taken(), (Steps{"CreateLanguageResources"}));
}

TEST_F(KelvaneEngineTest, TimerRulesOnTheEngineThread) {
    // Time stands still except where the test advances it, which makes the one-second limit
    // testable to the millisecond.
    ManualClock clock(100000);
    ScopedClock installed(clock);
    StartAndWaitUntilReady();
    steps_->Clear();
    const UINT_PTR timer = engine_->TimerId();

    Tick(timer + 1);  // a foreign timer: nothing happens, nothing is counted
    EXPECT_EQ(TickSteps(), Steps{});
    EXPECT_EQ(engine_->TimerRules().CountedTicks(), 0u);

    Tick(timer);  // the first tick sweeps
    EXPECT_EQ(TickSteps(), (Steps{"TickMachines", "SweepLeases", "StartDnsCachePurge"}));

    steps_->Clear();
    // The tick comes 999 ms after the last run and is dropped. The counter stays at 1, so dropped
    // ticks do not bring the next sweep or save any nearer.
    clock.Advance(std::chrono::milliseconds(999));
    Tick(timer);  // less than a second after the last run: dropped
    EXPECT_EQ(TickSteps(), Steps{});
    EXPECT_EQ(engine_->TimerRules().CountedTicks(), 1u);

    // Together with the 999 ms above this makes exactly 1000, so the limit itself is enough for a
    // tick to run.
    clock.Advance(std::chrono::milliseconds(1));
    // Moves the clock inside TickMachines, so the engine measures a tick of 2500 ms although
    // hardly any real time passes.
    steps_->onTick = [&] { clock.Advance(std::chrono::milliseconds(2500)); };
    Tick(timer);  // the second tick runs, and takes too long
    EXPECT_EQ(TickSteps(),
              (Steps{"TickMachines", "DialerLog 2 KelvaneEngine took 2500 milliseconds to process OnTimer"}));
    steps_->onTick = nullptr;

    steps_->Clear();
    // Ticks 3 to 60 are 58 runs, each 2000 ms after the last and so past the limit. The sweeps
    // fall on ticks 1 and 31, of which one lies in this range, and the counters are saved on tick
    // 60.
    for (int tick = 3; tick <= 60; ++tick) {
        clock.Advance(std::chrono::milliseconds(2000));
        Tick(timer);
    }
    Steps ticks = TickSteps();
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "TickMachines"), 58);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "SweepLeases"), 1);  // the 31st
    EXPECT_EQ(ticks.back(), "SaveUserCounters");                          // the 60th
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "SaveUserCounters"), 1);
}

TEST_F(KelvaneEngineTest, AdministrationSaveAnswersWhetherItSaved) {
    StartAndWaitUntilReady();
    test::AlertSink alerts;
    // The sink lives on the test's stack and is destroyed before the fixture's engine, so it has
    // to be removed again at the end of the test.
    engine_->Framework().Events().AddEventSink(&alerts);
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSaved);
    EXPECT_EQ(steps_->Count("SaveConfiguration -"), 1u);

    // While another thread holds the started mutex (the stop does), the save is skipped.
    std::mutex gate;
    // The closed gate keeps the holder thread inside its ownership of the started mutex. The same
    // thread also has to release that mutex, as a mutex belongs to the thread that took it.
    std::unique_lock closed(gate);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        engine_->StartedMutex()->Wait(INFINITE);
        held = true;
        std::lock_guard wait(gate);
        engine_->StartedMutex()->Release();
    });
    // Without this wait the save could run before the holder has the mutex, and would then
    // succeed.
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSkipped);
    closed.unlock();
    holder.join();
    // Still one: the holder was not a save, so nobody makes up for the skipped request afterwards.
    EXPECT_EQ(steps_->Count("SaveConfiguration -"), 1u);

    steps_->failSave = true;
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kFailed);
    EXPECT_EQ(alerts.Messages(),
              (std::vector<EngineEventMessage>{{90, "Kelvane Internal Error",
                                                "There was an error writing Kelvane configuration\nto the "
                                                "registry.  Kelvane may be in an unstable state\n",
                                                ""}}));
    steps_->failSave = false;
    // A save after the failed one succeeds, which shows that the failure did not leave the started
    // mutex taken.
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSaved);
    engine_->Framework().Events().RemoveEventSink(&alerts);
}

TEST_F(KelvaneEngineTest, ASaveSkippedWhileAnotherRunsIsMadeByThatOneAndNoneAfterStop) {
    StartAndWaitUntilReady();
    std::mutex gate;
    std::unique_lock closed(gate);
    std::atomic<int> saves{0};
    steps_->onSave = [&] {
        // Just the first save stops at the gate. The repeat made on behalf of the skipped requests
        // gets a count of 1 here and passes.
        if (saves++ == 0) {
            std::lock_guard wait(gate);
        }
    };
    std::thread first([&] { EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSaved); });
    while (saves == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Skipped while the first writes; the first then saves once more for it.
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSkipped);
    // Two requests are skipped but cause one repeat between them, so the total below is 2 and not
    // 3.
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSkipped);
    closed.unlock();
    first.join();
    EXPECT_EQ(steps_->Count("SaveConfiguration -"), 2u);

    // The stop takes the started mutex on its own thread, so the save from the test's thread finds
    // it owned by another. The answer is the same whether the stop is still running or already
    // done.
    std::thread stop([&] { engine_->Stop(false); });
    while (steps_->Count("EndServiceSessions") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(engine_->SaveConfiguration(), ConfigurationSave::kSkipped);
    stop.join();
    started_ = false;
    ASSERT_TRUE(engine_->WaitForExit(10000));
    EXPECT_EQ(steps_->Count("SaveConfiguration -"), 2u);
}

TEST_F(KelvaneEngineTest, QuitWithoutStopIsLoggedAndIgnored) {
    StartAndWaitUntilReady();
    steps_->Clear();
    engine_->PostThreadMessage(WM_QUIT, 0, 0);
    // The timer's identifier is not 0, so this tick does nothing and merely shows that the quit
    // message has been handled before it.
    Tick(0);
    EXPECT_EQ(steps_->Taken(),
              (Steps{"DialerLog 2 Received Quit Message in Main thread but did not post - ignoring",
                     "StopDialer", "Sleep 3000", "StartDialer"}));
    // Asks without waiting: the engine thread must still be running after the quit message.
    EXPECT_FALSE(engine_->WaitForExit(0));
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// An engine on a registry of its own with the account "alice".
class KelvaneEngineAccountsTest : public ::testing::Test {
  protected:
    KelvaneEngineAccountsTest() {
        ConfigSetRootNames("Varn Software", "Kelvane");
        // EXPECT is used because ASSERT returns from the function it stands in, which a
        // constructor does not allow.
        EXPECT_TRUE(engine.UserDatabase().AddAccount(std::make_unique<CUser>("alice", "", "pw", "")));
    }

    test::TempRegistry registry;
    CKelvaneEngine engine;
};

TEST_F(KelvaneEngineAccountsTest, RemovingAnAccountLeavesNothingForANewOneOfTheSameName) {
    engine.UserDatabase().CreateBuiltInAccounts();
    CIPFilter lan("127.0.0.*");
    lan.BuildInternalFilter();
    engine.Locations().Add(std::make_unique<CLocation>(lan, "alice"));
    engine.Locations().Add(std::make_unique<CLocation>(lan, "Guest"));
    engine.Assumptions().SetAt("DESK1", "alice");
    engine.Assumptions().SetAt("DESK2", "Guest");
    // Written out first, so that the removal has a stored value for DESK1 to delete as well as the
    // one in memory.
    engine.SaveAssumptions();

    EXPECT_TRUE(engine.RemoveAccount("alice"));
    EXPECT_EQ(engine.Assumptions().GetElements().count("DESK1"), 0u);
    EXPECT_EQ(ConfigGetString("DHCP\\Assumptions", "DESK1", "none"), "none");
    EXPECT_EQ(ConfigGetString("DHCP\\Assumptions", "DESK2", "none"), "Guest");
    EXPECT_EQ(engine.UserDatabase().Find("alice"), nullptr);
    EXPECT_EQ(engine.Locations().GetUserForAddress("127.0.0.9"), "Guest");
    EXPECT_FALSE(engine.RemoveAccount("alice"));
}

// Parts that a subsystem of this test registers, as a folder above the engine would.
struct SubsystemParts {
    std::mutex mutex;
    std::vector<std::string> taken;
    std::vector<const EngineContext*> contexts;
    std::vector<std::string> dialerLines;

    void Take(const std::string& part, EngineContext& context) {
        std::lock_guard lock(mutex);
        taken.push_back(part);
        contexts.push_back(&context);
    }
};

SubsystemParts& Subsystem() {
    // Built on first use, so it exists whenever a registered part or a test asks for it.
    static SubsystemParts parts;
    return parts;
}

// Registration happens while the program's globals are initialised, ahead of the tests. The chain
// stops at the first registration that answers false, and the test below then fails at once.
const bool partsRegistered =
    RegisterEngineStep(EngineStep::StopScheduler,
                       [](EngineContext& context) {
                           Subsystem().Take("first", context);
                           throw std::runtime_error("the first part fails");
                       }) &&
    RegisterEngineStep(EngineStep::StopScheduler,
                       [](EngineContext& context) { Subsystem().Take("second", context); }) &&
    RegisterDialerLog([](DWORD level, const std::string& line) {
        std::lock_guard lock(Subsystem().mutex);
        Subsystem().dialerLines.push_back(std::to_string(level) + " " + line);
    });

TEST(EngineStepRegistrationTest, RegisteredPartsJoinTheirStepWithTheEnginesContext) {
    ASSERT_TRUE(partsRegistered);
    CKelvaneEngine engine;
    EngineSteps steps;
    steps.Bind(engine);
    {
        // The parts stay registered for the whole process, so engines of other tests may have
        // added entries before this one.
        std::lock_guard lock(Subsystem().mutex);
        Subsystem().taken.clear();
        Subsystem().contexts.clear();
        Subsystem().dialerLines.clear();
    }
    // The second part is taken although the first failed; the step then fails with the first.
    EXPECT_THROW(steps.Take(EngineStep::StopScheduler), std::runtime_error);
    EXPECT_EQ(Subsystem().taken, (Steps{"first", "second"}));
    EXPECT_EQ(Subsystem().contexts,
              (std::vector<const EngineContext*>{&engine.Framework(), &engine.Framework()}));
    // A step nobody registered for, and with no part of the engine's own, does nothing.
    EXPECT_NO_THROW(steps.Take(EngineStep::CloseCache));
    EXPECT_EQ(Subsystem().taken.size(), 2u);

    steps.DialerLog(2, "a line");
    EXPECT_EQ(Subsystem().dialerLines, Steps{"2 a line"});
    // The recorder's lists are built from these names; the two checked here open the start-up and
    // close the stop.
    EXPECT_STREQ(EngineStepName(EngineStep::CreateLanguageResources), "CreateLanguageResources");
    EXPECT_STREQ(EngineStepName(EngineStep::FreeIcmp), "FreeIcmp");
}

// The engine thread's own start-up steps: the socket event window belongs to the thread that runs
// them, not to whichever thread makes the first socket, and the MIB-II agent is initialised.
TEST(KelvaneEngineStartUpStepsTest, WindowAndMibAgentBelongToTheEngineThread) {
    // The window is a single object of the process. If it already exists, its thread says nothing
    // about the steps taken below.
    if (CX1SocketWnd::Instance().IsCreated()) {
        GTEST_SKIP() << "an earlier test of this process made the socket window";
    }
    CKelvaneEngine engine;
    EngineSteps steps;
    steps.Bind(engine);
    DWORD engineThread = 0;
    // This thread stands in for the engine's. The join makes engineThread readable afterwards
    // without a lock.
    std::thread([&] {
        engineThread = GetCurrentThreadId();
        steps.Take(EngineStep::InitialiseMibAgent);
        steps.Take(EngineStep::CreateSocketEventWindow);
    }).join();
    EXPECT_TRUE(CX1SocketWnd::Instance().IsCreated());
    EXPECT_EQ(CX1SocketWnd::Instance().GetEngineThread(), engineThread);
    // A socket made on the test's own thread must not move the window over to that thread.
    X1Socket later;
    later.Create(SOCKET_STREAM);
    EXPECT_EQ(CX1SocketWnd::Instance().GetEngineThread(), engineThread);
    EXPECT_TRUE(theSnmpExtensionAgent.IsInitialised());
}

TEST_F(KelvaneEngineAccountsTest, ARemovedAccountLeavesEveryRight) {
    engine.Rights().EnsureDefaultRights();
    CRight& edit = *engine.Rights().GetRight(kRightEdit);
    edit.AddRecipientForUser("alice");
    auto owned = std::make_unique<CService>();
    // The reference is taken before the unique_ptr is moved away; the object itself stays where it
    // is when ownership passes to the service manager.
    CService& service = *owned;
    ASSERT_TRUE(service.SetName("Proxy"));
    service.m_AccessRights.AddRecipientForUser("alice");
    service.m_AccessRights.AddRecipientForUser("Administrators");
    service.m_EditRights.AddRecipientForUser("alice");
    engine.Framework().Services().AddService(std::move(owned));
    // Saved with alice still in the rights, so that the removal has to clear stored entries too.
    engine.Rights().SaveToRegistry();
    engine.Framework().Services().SaveToRegistry("Services");

    const auto userNames = [](CRight& right) {
        // Holds the list's lock while the names are copied, so the result can be compared without
        // it.
        std::lock_guard lock(right.m_Recipients);
        std::vector<std::string> names;
        for (const auto& element : right.m_Recipients.GetElements()) {
            names.push_back(static_cast<const CRecipient&>(*element).m_UserName);
        }
        return names;
    };
    ASSERT_TRUE(engine.RemoveAccount("alice"));
    EXPECT_EQ(userNames(edit), std::vector<std::string>{"Administrators"});
    EXPECT_EQ(userNames(service.m_AccessRights), std::vector<std::string>{"Administrators"});
    EXPECT_TRUE(userNames(service.m_EditRights).empty());

    // The registry says the same, so that a new account of that name is granted nothing after a restart.
    const std::string editKey = CEngineRights::KeyOf(kRightEdit);
    EXPECT_EQ(ConfigGetString((editKey + "\\Recipient0").c_str(), "UserName", ""), "Administrators");
    EXPECT_FALSE(ConfigValueExists((editKey + "\\Recipient1").c_str(), "UserName"));
    // Alice was added before "Administrators" here, so the remaining recipient moves from number 1
    // down to number 0, and the old entry 1 must not stay behind.
    EXPECT_EQ(ConfigGetString("Services\\Proxy\\AccessRights\\Recipient0", "UserName", ""), "Administrators");
    EXPECT_FALSE(ConfigValueExists("Services\\Proxy\\AccessRights\\Recipient1", "UserName"));
    EXPECT_FALSE(ConfigValueExists("Services\\Proxy\\EditRights\\Recipient0", "UserName"));
}

}  // namespace
}  // namespace kelvane
