// A command entry of the dial-up layer, dialled by the dialer in a network namespace of the test's
// own: the dial script adds a dummy interface with an address, which makes the connection up and
// enters it in the engine's interface table by its entry name; the hang-up script removes it. The
// outer test makes the namespace and runs this program again inside it. No packet leaves it. The idle
// hang-up by traffic runs over a veth pair towards a second namespace that the outer test makes too.
// And the dialer's parts of the engine's steps.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/dial_up_manager.h"
#include "engine/engine_steps.h"
#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "netservices/dialer.h"
#include "platform/ras_phonebook.h"
#include "platform/registry.h"
#include "platform/thread_messages.h"
#include "tests/support/engine_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {
namespace {

constexpr const char* kInsideVariable = "KELVANE_TEST_INSIDE_DIAL_NETNS";
// The peer namespace at the far end of the idle test's link, made by the outer test.
constexpr const char* kPeerVariable = "KELVANE_TEST_DIAL_PEER_NETNS";
constexpr const char* kIdleEntry = "Busy line";
constexpr const char* kIdleLink = "kvidle0";
constexpr const char* kIdleAddress = "10.98.0.1";
constexpr const char* kPeerAddress = "10.98.0.2";
constexpr const char* kEntry = "Tunnel";
constexpr const char* kLink = "kvdial0";
constexpr const char* kAddress = "10.99.0.1";
constexpr const char* kUpEntry = "Leased line";
constexpr const char* kUpAddress = "10.97.0.1";

bool RunQuietly(const std::string& command) {
    // Grouped, so that a job put in the background does not hold the test's output open either.
    return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

TEST(DialerNetworkNamespace, ACommandEntryDialsAndHangsUp) {
    const std::string name = "kelvane-dial-" + std::to_string(getpid());
    if (!RunQuietly("ip netns add " + name)) {
        GTEST_SKIP() << "cannot make a network namespace (needs root and iproute2)";
    }
    const std::string peer = "kelvane-dialpeer-" + std::to_string(getpid());
    if (!RunQuietly("ip netns add " + peer)) {
        RunQuietly("ip netns del " + name);
        GTEST_SKIP() << "cannot make the peer network namespace";
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status =
        std::system(("ip netns exec " + name + " env " + kInsideVariable + "=1 " + kPeerVariable + "=" +
                     peer + " '" + self + "' --gtest_filter='DialerInsideNamespace.*'")
                        .c_str());
    RunQuietly("ip netns del " + name);
    RunQuietly("ip netns del " + peer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tests inside the namespace failed";
}

class DialerInsideNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(kInsideVariable) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace that DialerNetworkNamespace makes";
        }
    }

    // An executable script in the test's folder.
    std::string Script(const std::string& file, const std::string& body) {
        const std::string path = m_Folder.File(file);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    TempFolder m_Folder;
};

TEST_F(DialerInsideNamespace, TheDialScriptBringsTheInterfaceUpAndTheHangUpScriptRemovesIt) {
    // A dummy interface; a veth pair where the kernel has no dummy interfaces.
    const std::string dial = Script("dial.sh",
                                    "{ ip link add \"$1\" type dummy 2>/dev/null ||"
                                    " ip link add \"$1\" type veth peer name \"$1p\"; } &&"
                                    " ip addr add \"$2\"/24 dev \"$1\" && ip link set \"$1\" up || exit 1\n"
                                    "echo \"$KELVANE_DIAL_USERNAME:$KELVANE_DIAL_PASSWORD:"
                                    "$KELVANE_DIAL_DOMAIN:$#\" > \"$3\"\n");
    const std::string hangUp = Script("hangup.sh", "ip link del \"$1\"\n");
    const std::string key = std::string("SYSTEM\\RAS\\Phonebook\\") + kEntry;
    const std::string seen = m_Folder.File("seen");
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "DialCommand",
                 (dial + " " + kLink + " " + kAddress + " " + seen).c_str());
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "HangUpCommand", (hangUp + " " + kLink).c_str());
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "Interface", kLink);
    ConfigSetString("Settings", "LogFileDirectory", m_Folder.Path().c_str());

    CDialer dialer;
    dialer.LoadFromRegistry("Dialer");
    dialer.Start();
    ASSERT_TRUE(dialer.IsLoaded());
    const auto profile = dialer.FindProfile(kEntry);
    ASSERT_NE(profile, nullptr);
    DialerProfileSettings settings = profile->GetSettings();
    settings.m_Username = "dialuser";
    settings.m_Password = "dial secret";
    settings.m_Domain = "corp";
    settings.m_Retries = 1;
    profile->SetSettings(settings);

    profile->Dial();
    ASSERT_TRUE(profile->IsOnline()) << profile->GetStatusText();
    std::string address;
    EXPECT_TRUE(dialer.GetConnectionAddress(kEntry, address));
    EXPECT_EQ(address, kAddress);
    std::ifstream seenFile(seen);
    std::string line;
    std::getline(seenFile, line);
    EXPECT_EQ(line, "dialuser:dial secret:corp:3") << "the credentials come in the environment only";

    theEngine.BuildInterfaceTable();
    bool found = false;
    for (CInterface& entry : theEngine.Framework().GetInterfaceTable()) {
        if (entry.m_InterfaceName == kEntry) {
            found = true;
            EXPECT_EQ(entry.m_InterfaceType, CInterface::kDialUp);
            EXPECT_EQ(entry.GetAddress(), kAddress);
        }
        EXPECT_NE(entry.m_InterfaceName, kAddress) << "the connection enters by its entry name only";
    }
    EXPECT_TRUE(found);

    profile->HangUp();
    EXPECT_FALSE(profile->IsOnline());
    EXPECT_EQ(InterfaceIPv4Address(kLink), "");
    EXPECT_FALSE(RunQuietly(std::string("ip link show ") + kLink))
        << "the hang-up script removed the interface";
    dialer.Stop();
}

TEST_F(DialerInsideNamespace, AConnectionUpAtTheStartEntersTheInterfaceTableByItsEntryName) {
    // A simulated modem whose line is up before the dialer starts: no dial makes it.
    const std::string key = std::string("SYSTEM\\RAS\\Phonebook\\") + kUpEntry;
    KeySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), "Simulated", 1);
    KeySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), "UpAtStart", 1);
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "Address", kUpAddress);
    ConfigSetString("Settings", "LogFileDirectory", m_Folder.Path().c_str());

    CDialer dialer;
    dialer.LoadFromRegistry("Dialer");
    dialer.Start();
    ASSERT_TRUE(dialer.IsLoaded());
    std::string address;
    EXPECT_TRUE(dialer.GetConnectionAddress(kUpEntry, address));
    EXPECT_EQ(address, kUpAddress);

    theEngine.BuildInterfaceTable();
    bool found = false;
    for (CInterface& entry : theEngine.Framework().GetInterfaceTable()) {
        if (entry.m_InterfaceName == kUpEntry) {
            found = true;
            EXPECT_EQ(entry.m_InterfaceType, CInterface::kDialUp);
            EXPECT_EQ(entry.GetAddress(), kUpAddress);
        }
        EXPECT_NE(entry.m_InterfaceName, kUpAddress) << "the connection enters by its entry name only";
    }
    EXPECT_TRUE(found) << "a connection up at the start enters the interface table";
    dialer.Stop();
    RegDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
}

// A dial script that makes a veth pair towards the peer namespace; the link is busy while a bounded
// ping runs over it, or while a TCP connection on its address is open and the dialer counts those.
TEST_F(DialerInsideNamespace, AnIdleLinkIsHungUpDisconnectAfterItsTrafficEndsUnlessATcpConnectionIsOpen) {
    const char* peer = std::getenv(kPeerVariable);
    ASSERT_NE(peer, nullptr);
    const std::string dial =
        Script("idle-dial.sh",
               "ip link add \"$1\" type veth peer name \"$1p\" netns \"$2\" &&"
               " ip addr add \"$3\"/24 dev \"$1\" && ip link set \"$1\" up &&"
               " ip netns exec \"$2\" sh -c \"ip addr add $4/24 dev $1p && ip link set $1p up\" || exit 1\n");
    const std::string hangUp = Script("idle-hangup.sh", "ip link del \"$1\"\n");
    const std::string key = std::string("SYSTEM\\RAS\\Phonebook\\") + kIdleEntry;
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "DialCommand",
                 (dial + " " + kIdleLink + " " + peer + " " + kIdleAddress + " " + kPeerAddress).c_str());
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "HangUpCommand", (hangUp + " " + kIdleLink).c_str());
    KeySetString(HKEY_LOCAL_MACHINE, key.c_str(), "Interface", kIdleLink);
    ConfigSetString("Settings", "LogFileDirectory", m_Folder.Path().c_str());
    ConfigSetDWORD("Dialer", "LogOptions", 3);
    ConfigSetDWORD("Dialer", "TimerInterval", 1);
    ConfigSetDWORD("Dialer", "IdleTrafficLevel", 2000);
    LogCapture capture;
    std::vector<std::string> seen;
    const auto logged = [&](const std::string& part) {
        for (const auto& line : capture.Lines()) {
            seen.push_back(line.text);
        }
        return std::any_of(seen.begin(), seen.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    const auto timedOut = [&] { return logged(std::string(kIdleEntry) + ": Timing out connection"); };
    // The hang-up's last step; a dial before it would meet the hang-up's later attempts.
    const auto hungUp = [&] { return logged(std::string(kIdleEntry) + ": Disconnected from"); };

    CDialer dialer;
    dialer.LoadFromRegistry("Dialer");
    dialer.Start();
    ASSERT_TRUE(dialer.IsLoaded());
    dialer.OpenLogFile();
    const auto profile = dialer.FindProfile(kIdleEntry);
    ASSERT_NE(profile, nullptr);
    DialerProfileSettings settings = profile->GetSettings();
    settings.m_Retries = 1;
    settings.m_DisconnectAfter = 3;
    settings.m_AutoConnect = 1;
    profile->SetSettings(settings);

    profile->Dial();
    ASSERT_TRUE(profile->IsOnline()) << profile->GetStatusText();
    // About 10 KB a second for ten seconds, to the peer only.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunQuietly(std::string("ping -c 50 -s 1000 -i 0.2 -w 30 ") + kPeerAddress));
    EXPECT_TRUE(profile->IsOnline()) << "busy while the ping ran";
    EXPECT_FALSE(timedOut());
    ASSERT_TRUE(WaitUntil(timedOut, std::chrono::seconds(20)))
        << "timer " << profile->IsIdleTimerRunning() << " online " << profile->IsOnline() << " traffic "
        << profile->ReadTraffic() << " dialled " << profile->IsDialled();
    const auto idleFor = std::chrono::steady_clock::now() - started;
    EXPECT_GE(idleFor, std::chrono::seconds(10 + 3)) << "DisconnectAfter after the traffic ended";
    ASSERT_TRUE(WaitUntil(hungUp, std::chrono::seconds(10)));
    EXPECT_FALSE(profile->IsOnline());

    // An open TCP connection on the link's address keeps it up while the dialer counts them.
    profile->Dial();
    ASSERT_TRUE(profile->IsOnline()) << profile->GetStatusText();
    seen.clear();
    capture.Lines();
    ASSERT_TRUE(RunQuietly(std::string("ip netns exec ") + peer + " timeout 40 socat TCP-LISTEN:7001,bind=" +
                           kPeerAddress + " SYSTEM:'sleep 40' &"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return RunQuietly(std::string("timeout 40 sh -c 'sleep 40 | socat - TCP:") + kPeerAddress +
                              ":7001' & sleep 0.5; ss -tn state established | grep -q " + kPeerAddress);
        },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(timedOut()) << "the open connection kept the link up";
    EXPECT_TRUE(profile->IsOnline());
    DialerSettings dialerSettings = dialer.GetSettings();
    dialerSettings.m_CheckTCPConnectionsOnIdle = 0;
    dialer.SetSettings(dialerSettings);
    EXPECT_TRUE(WaitUntil(timedOut, std::chrono::seconds(20)))
        << "not counted, the connection keeps nothing up";
    EXPECT_TRUE(WaitUntil(hungUp, std::chrono::seconds(10)));
    EXPECT_FALSE(profile->IsOnline());
    dialer.Stop();
}

TEST(DialerEngineSteps, TheStepsCarryTheDialerAndARestartKeepsItsProfiles) {
    EngineSteps steps;
    steps.Bind(theEngine);
    KeySetDWORD(HKEY_LOCAL_MACHINE, "SYSTEM\\RAS\\Phonebook\\Sim", "Simulated", 1);
    ASSERT_TRUE(ConfigSetDWORD("Dialer", "EnablePrimary", 1));
    ASSERT_TRUE(ConfigSetString("Dialer\\Profiles\\Sim", "Username", "stored user"));
    steps.Take(EngineStep::LoadConfiguration);
    EXPECT_TRUE(theDialer.IsPrimaryEnabled());
    steps.Take(EngineStep::StartDialer);
    EXPECT_EQ(&TheDialUpManager(), &theDialer);
    ASSERT_TRUE(theDialer.IsLoaded());
    EXPECT_EQ(theDialer.FindProfile("Sim")->GetSettings().m_Username, "stored user");

    // What the engine's restart does after the dialer asked for it.
    theDialer.SetRestartThread(GetCurrentThreadId());
    theDialer.RequestRestart();
    steps.Take(EngineStep::StopDialer);
    EXPECT_FALSE(theDialer.IsLoaded());
    ASSERT_NE(theDialer.FindProfile("Sim"), nullptr) << "a restart keeps the profiles";
    steps.Take(EngineStep::StartDialer);
    EXPECT_EQ(theDialer.FindProfile("Sim")->GetSettings().m_Username, "stored user");

    ConfigSetDWORD("Dialer", "EnablePrimary", 0);
    steps.Take(EngineStep::SaveConfiguration);
    EXPECT_EQ(ConfigGetDWORD("Dialer", "EnablePrimary", 7), 1u);
    EXPECT_EQ(ConfigGetString("Dialer\\Profiles\\Sim", "Username", ""), "stored user");
    steps.Take(EngineStep::StopDialer);
    EXPECT_EQ(theDialer.FindProfile("Sim"), nullptr) << "the engine's stop deletes them";
}

}  // namespace
}  // namespace kelvane::test
