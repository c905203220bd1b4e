// The whole configuration through the engine's own steps: the groups' order, the save as one
// transaction, and a reload that replaces what the last load gave.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_context.h"
#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "platform/registry.h"
#include "policy/right.h"
#include "tests/support/alert_sink.h"
#include "tests/support/registry_listing.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

std::atomic<bool> failLeaseSave{false};
// Guards `groupsTaken`, which the steps append to and the tests empty.
std::mutex orderMutex;
std::vector<std::string> groupsTaken;

void Note(const char* group) {
    std::lock_guard lock(orderMutex);
    groupsTaken.push_back(group);
}

// Every group step notes itself; the save of the leases fails when asked to, after every other group
// has written.
const bool registered = [] {
    // The steps are registered during static initialisation, with no engine named, so they apply
    // to the engine of each test here. They run beside the engine's own steps and do not replace
    // them: the tests still see loaded and saved values.
    for (const EngineStep step : {EngineStep::LoadHistorySettings,
                                  EngineStep::LoadDialer,
                                  EngineStep::LoadScheduler,
                                  EngineStep::LoadAccounts,
                                  EngineStep::LoadCacheSettings,
                                  EngineStep::LoadLocations,
                                  EngineStep::LoadAssumptions,
                                  EngineStep::LoadRights,
                                  EngineStep::LoadEngineSettings,
                                  EngineStep::LoadServices,
                                  EngineStep::InstallDefaultServices,
                                  EngineStep::LoadLeases,
                                  EngineStep::SaveHistorySettings,
                                  EngineStep::SaveDialer,
                                  EngineStep::SaveScheduler,
                                  EngineStep::SaveLocations,
                                  EngineStep::SaveAssumptions,
                                  EngineStep::SaveAccounts,
                                  EngineStep::SaveCacheSettings,
                                  EngineStep::SaveServices,
                                  EngineStep::SaveRights,
                                  EngineStep::SaveEngineSettings,
                                  EngineStep::SaveLeases}) {
        // `step` is captured by value because the loop variable is gone by the time the engine
        // runs the step.
        RegisterEngineStep(step, [step](EngineContext&) { Note(EngineStepName(step)); });
    }
    // A second step for the leases, registered after the one that notes the group, and its result
    // initialises `registered`. It reads the flag on every run, so a test can switch the failure
    // on and off between two saves.
    return RegisterEngineStep(EngineStep::SaveLeases, [](EngineContext&) {
        if (failLeaseSave) {
            throw std::runtime_error("registry full");
        }
    });
}();

// The tree below `path` as text: every value with its type and data, then the subkeys.
void Dump(const std::string& path, std::string& out) {
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    // A key that cannot be opened adds nothing, so a deleted key shows up in a comparison as a
    // missing header line.
    if (RegOpenKeyEx(root.Get(), path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return;
    }
    // The header is written before the values, so that a key with no values and no subkeys still
    // leaves a trace.
    out += "[" + path + "]\n";
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD i = 0; RegEnumValue(key.Get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        // The type goes in as a number beside the raw data, so two values with equal bytes but
        // different types give different text.
        out += name + "=" + std::to_string(type) + ":" + std::string(data.begin(), data.end()) + "\n";
    }
    for (const std::string& subkey : test::Subkeys(key.Get())) {
        // The root has an empty path; joining it like the others would give its subkeys a leading
        // backslash.
        Dump(path.empty() ? subkey : path + "\\" + subkey, out);
    }
}

std::string Export() {
    std::string out;
    Dump("", out);
    return out;
}

class EngineConfigurationTest : public ::testing::Test {
  protected:
    EngineConfigurationTest() {
        ConfigSetRootNames("Varn Software", "Kelvane");
        // One of each group that the engine owns: an account, a location naming it, an assumption,
        // a right's recipient, the engine's settings and a bound lease.
        ConfigSetString("UserDatabase\\bob", "Type", "User");
        // The location and the first assumption below refer to this account by name, so it must
        // exist for the assumption to survive the load.
        ConfigSetString("UserDatabase\\bob", "Name", "bob");
        ConfigSetString("Locations\\Location0", "Username", "bob");
        ConfigSetString("DHCP\\Assumptions", "desk-7", "bob");
        ConfigSetString("DHCP\\Assumptions", "desk-8", "nobody");  // dropped at the load
        ConfigSetDWORD("DefaultRights\\Access", "RightType", 0);
        ConfigSetString("DefaultRights\\Access", "Description", "Users can access services");
        ConfigSetString("DefaultRights\\Access\\Recipient0", "Description", "Everyone");
        ConfigSetDWORD("Settings", "DownstreamSOCKSConnectTimeout", 1234);
        ConfigSetDWORD("Settings", "AutoSaveChanges", 1);
        ConfigSetString("DHCP\\Leases\\192.168.5.9", "IPAddress", "192.168.5.9");
        ConfigSetDWORD("DHCP\\Leases\\192.168.5.9", "ClientStatus", 2);
        engine_.Framework().Events().AddEventSink(&alerts_);
    }
    ~EngineConfigurationTest() override {
        // The flag is global and outlives the fixture. Without this, a test that stops early would
        // leave the saves of later tests failing.
        failLeaseSave = false;
        // The sink has to leave the list here: `alerts_` is declared after `engine_` and so is
        // destroyed before it, which would leave the engine with a dangling pointer.
        engine_.Framework().Events().RemoveEventSink(&alerts_);
    }

    static std::vector<std::string> TakeGroups() {
        std::lock_guard lock(orderMutex);
        // Hands over the names noted so far and leaves the list empty, so each call covers just
        // what ran since the one before.
        return std::exchange(groupsTaken, {});
    }

    // Declared first, so the temporary registry is in place before the engine is constructed and
    // goes away after it.
    test::TempRegistry registry_;
    CKelvaneEngine engine_;
    test::AlertSink alerts_;
};

TEST_F(EngineConfigurationTest, LoadAndSaveTakeTheirGroupsInOrder) {
    // Drops whatever was noted before this point, by earlier tests as well, since the list is
    // shared by the whole program.
    TakeGroups();
    engine_.ReloadConfiguration();
    // Accounts load ahead of the locations and assumptions that name them. With assumptions first,
    // "desk-7" would find no account "bob" and be dropped like "desk-8".
    EXPECT_EQ(TakeGroups(),
              (std::vector<std::string>{"LoadHistorySettings", "LoadDialer", "LoadScheduler", "LoadAccounts",
                                        "LoadCacheSettings", "LoadLocations", "LoadAssumptions", "LoadRights",
                                        "LoadEngineSettings", "LoadServices", "InstallDefaultServices",
                                        "LoadLeases"}));
    EXPECT_EQ(engine_.DownstreamSOCKSConnectTimeout(), 1234u);
    EXPECT_TRUE(engine_.IsAutoSaveEnabled());
    EXPECT_EQ(engine_.SaveConfiguration(), ConfigurationSave::kSaved);
    // The leases are saved last, which is what lets a failure in that group show that the writes
    // of all the others are undone.
    EXPECT_EQ(TakeGroups(),
              (std::vector<std::string>{"SaveHistorySettings", "SaveDialer", "SaveScheduler", "SaveLocations",
                                        "SaveAssumptions", "SaveAccounts", "SaveCacheSettings",
                                        "SaveServices", "SaveRights", "SaveEngineSettings", "SaveLeases"}));
}

TEST_F(EngineConfigurationTest, AFailingGroupKeepsNothingOfTheSaveAndAlerts) {
    engine_.ReloadConfiguration();
    // A first good save brings the registry into the engine's own form, without "desk-8" for
    // instance. The text taken after it is then a fair base for comparing with the failed save.
    ASSERT_EQ(engine_.SaveConfiguration(), ConfigurationSave::kSaved);
    const std::string saved = Export();
    EXPECT_EQ(ConfigGetString("DHCP\\Assumptions", "desk-8", "gone"), "gone");

    // Changes in groups saved before the failing one: none of them may reach the registry, and the
    // right's recipients, deleted and rewritten by its save, stay as they were.
    engine_.Assumptions().SetAt("desk-9", "bob");
    {
        // The collection is its own lock. The block ends before the save, so the test does not
        // hold the lock while the engine walks the collection.
        std::lock_guard lock(engine_.Locations());
        engine_.Locations().RemoveAll();
    }
    CRight* access = engine_.Rights().GetRight(kRightAccess);
    ASSERT_NE(access, nullptr);
    {
        std::lock_guard lock(access->m_Recipients);
        access->m_Recipients.RemoveAll();
    }
    failLeaseSave = true;
    EXPECT_EQ(engine_.SaveConfiguration(), ConfigurationSave::kFailed);
    EXPECT_EQ(Export(), saved);
    // The whole list is compared: the failed save raises exactly one alert, and the reload and the
    // good save before it raised none.
    EXPECT_EQ(alerts_.Messages(),
              (std::vector<EngineEventMessage>{{90, "Kelvane Internal Error",
                                                "There was an error writing Kelvane configuration\nto the "
                                                "registry.  Kelvane may be in an unstable state\n",
                                                ""}}));

    failLeaseSave = false;
    // The failed save left the changes in memory, so the next one writes them without their being
    // made again: "desk-9" appears and the removed location loses its key.
    EXPECT_EQ(engine_.SaveConfiguration(), ConfigurationSave::kSaved);
    EXPECT_EQ(ConfigGetString("DHCP\\Assumptions", "desk-9", ""), "bob");
    EXPECT_FALSE(KeyExists(ConfigOpenRootKey(), "Locations\\Location0"));
}

TEST_F(EngineConfigurationTest, ReloadsReplaceWhatTheLastLoadGave) {
    // Loading several times shows whether a load clears first: a group that only appended would
    // hold three entries where one is expected below.
    for (int load = 0; load < 3; ++load) {
        engine_.ReloadConfiguration();
    }
    EXPECT_EQ(engine_.Locations().GetElements().size(), 1u);
    EXPECT_EQ(engine_.Assumptions().GetCount(), 1u);
    CRight* access = engine_.Rights().GetRight(kRightAccess);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->m_Recipients.GetCount(), 1u);
    EXPECT_EQ(engine_.Leases().Size(), 1u);

    // An account deleted from the registry is gone after the next reload.
    ConfigDeleteKey("UserDatabase\\bob");
    engine_.ReloadConfiguration();
    EXPECT_EQ(engine_.FindUserOrGroup("bob", false), nullptr);
    // The assumption for "desk-7" is still in the registry, but the account it names is gone, so
    // the reload drops it and the count falls from 1 to 0.
    EXPECT_EQ(engine_.Assumptions().GetCount(), 0u);
}

}  // namespace
}  // namespace kelvane
