// The dial-up layer over a throw-away registry: the library's presence, the lists and their buffer
// protocol, the records' size fields, a simulated modem's walk and failure, command entries whose
// command fails or hangs, and handles that are never reused.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_command.h"
#include "platform/ras_api.h"
#include "platform/registry.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {
namespace {

// Each phonebook entry is a subkey of this key, and its settings are values in that subkey.
constexpr const char* kPhonebook = "SYSTEM\\RAS\\Phonebook";

// Creates the entry, and with it the phonebook key, if they are not there yet; a later call for
// the same name changes the value in place. A failed assertion leaves only this helper, not the
// calling test.
void SetEntryDword(const std::string& entry, const char* name, DWORD value) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string(kPhonebook) + "\\" + entry).c_str(),
                             KEY_ALL_ACCESS, key.Out()),
              ERROR_SUCCESS);
    RegSetValueEx(key.Get(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void SetEntryText(const std::string& entry, const char* name, const std::string& text) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string(kPhonebook) + "\\" + entry).c_str(),
                             KEY_ALL_ACCESS, key.Out()),
              ERROR_SUCCESS);
    // The stored size counts the terminating zero, as registry strings do, hence the one added.
    RegSetValueEx(key.Get(), name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
}

// The notifications of one dial, and the wait for its end.
class Notifications {
  public:
    RasDialNotifier Notifier() {
        return [this](HRASCONN, RASCONNSTATE state, DWORD error) {
            std::lock_guard lock(m_Mutex);
            m_States.push_back(state);
            m_Error = error;
            // A dial ends with an error or with the connected state. A disconnect reported with
            // error 0 does not count, so the drop test polls States() for it.
            m_Ended = error != 0 || state == RASCS_Connected;
            m_Changed.notify_all();
        };
    }
    bool WaitForEnd() {
        std::unique_lock lock(m_Mutex);
        // The condition is checked before sleeping too, so an end that came before this call is
        // not missed. After 20 seconds without one the result is false.
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_Ended; });
    }
    std::vector<RASCONNSTATE> States() {
        std::lock_guard lock(m_Mutex);
        return m_States;
    }
    DWORD Error() {
        std::lock_guard lock(m_Mutex);
        return m_Error;
    }

  private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<RASCONNSTATE> m_States;
    DWORD m_Error = 0;
    bool m_Ended = false;
};

RASDIALPARAMS ParamsFor(const std::string& entry) {
    RASDIALPARAMS params;
    params.szEntryName = entry;
    return params;
}

class RasApiTest : public ::testing::Test {
  protected:
    // The test framework builds a new fixture for each test, so every test starts with its own
    // registry and without entries from the one before.
    TempRegistry m_Registry;
};

TEST_F(RasApiTest, WithoutThePhonebookKeyTheLayerIsNotInstalled) {
    // The registry has no phonebook key yet. Setting the first entry creates it, and the same
    // library then loads, here under its lower-case name.
    EXPECT_EQ(LoadRasModule("RASAPI32"), nullptr);
    SetEntryDword("Sim", "Simulated", 1);
    const auto module = LoadRasModule("rasapi32");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"RasDialA", "RasEnumConnectionsA", "RasEnumEntriesA", "RasGetConnectStatusA",
                             "RasGetErrorStringA", "RasHangUpA", "RasGetProjectionInfoA"}) {
        EXPECT_TRUE(module->HasProc(name)) << name;
    }
    EXPECT_FALSE(module->HasProc("RasDialW"));
    EXPECT_EQ(LoadRasModule("OTHER"), nullptr);
}

TEST_F(RasApiTest, EntriesAnswerBufferTooSmallWithTheBytesNeeded) {
    SetEntryDword("Beta", "Simulated", 1);
    SetEntryDword("alpha", "Simulated", 1);
    // Room for one record while two entries exist: the call fails but writes the size needed into
    // bytes, and the buffer is then resized from that.
    std::vector<RASENTRYNAME> buffer(1);
    DWORD bytes = RASENTRYNAME::kSize;
    DWORD count = 0;
    ASSERT_EQ(RasEnumEntries(buffer, &bytes, &count), RAS_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes, 2 * RASENTRYNAME::kSize);
    buffer.assign(bytes / RASENTRYNAME::kSize, RASENTRYNAME());
    ASSERT_EQ(RasEnumEntries(buffer, &bytes, &count), 0u);
    ASSERT_EQ(count, 2u);
    // The order ignores case: by plain byte values "Beta" would come first, as 'B' is 66 and 'a'
    // is 97.
    EXPECT_EQ(buffer[0].szEntryName, "alpha");
    EXPECT_EQ(buffer[1].szEntryName, "Beta");
    // The caller states the record size in the first record, and a size that does not match is
    // refused even though the buffer is large enough.
    buffer[0].dwSize = 100;
    EXPECT_EQ(RasEnumEntries(buffer, &bytes, &count), RAS_ERROR_INVALID_SIZE);
}

TEST_F(RasApiTest, ASimulatedModemWalksToConnectedAndHangsUpForGood) {
    SetEntryDword("Sim", "Simulated", 1);
    SetEntryDword("Sim", "ConnectMs", 100);
    SetEntryText("Sim", "Address", "10.9.8.7");
    Notifications notes;
    HRASCONN handle = 0;
    // With a notifier the dial runs on after the call returns, so 0 means only that it started.
    // The outcome arrives through the notifications.
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Sim"), notes.Notifier(), &handle), 0u);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(notes.WaitForEnd());
    const std::vector<RASCONNSTATE> expected = {
        RASCS_OpenPort,        RASCS_PortOpened,          RASCS_ConnectDevice,
        RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
        RASCS_AuthProject,     RASCS_AuthLinkSpeed,       RASCS_AuthAck,
        RASCS_Connected};
    // The whole list is compared, so a missing, repeated or swapped state fails the test.
    EXPECT_EQ(notes.States(), expected);
    RASCONNSTATUS status;
    ASSERT_EQ(RasGetConnectStatus(handle, &status), 0u);
    EXPECT_EQ(status.rasconnstate, RASCS_Connected);
    EXPECT_EQ(status.szDeviceType, "modem");
    RASPPPIP projection;
    DWORD size = RASPPPIP::kSize;
    ASSERT_EQ(RasGetProjectionInfo(handle, RASP_PppIp, &projection, &size), 0u);
    EXPECT_EQ(projection.szIpAddress, "10.9.8.7");

    std::vector<RASCONN> connections(1);
    DWORD bytes = RASCONN::kSize;
    DWORD count = 0;
    ASSERT_EQ(RasEnumConnections(connections, &bytes, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(connections[0].hrasconn, handle);
    EXPECT_EQ(connections[0].szEntryName, "Sim");

    // Hanging up ends the handle's life: a status read and a second hang-up both find it invalid.
    ASSERT_EQ(RasHangUp(handle), 0u);
    EXPECT_EQ(RasGetConnectStatus(handle, &status), RAS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(RasHangUp(handle), RAS_ERROR_INVALID_HANDLE);
    HRASCONN next = 0;
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Sim"), nullptr, &next), 0u)
        << "a synchronous dial waits for the end";
    EXPECT_GT(next, handle) << "handles are never reused";
    RasHangUp(next);
}

TEST_F(RasApiTest, FailuresEndTheDialWithTheirError) {
    SetEntryDword("Busy", "Simulated", 1);
    SetEntryDword("Busy", "ConnectMs", 50);
    SetEntryDword("Busy", "FailError", RAS_ERROR_NO_ANSWER);
    // Two ways for a command to fail: /bin/false starts and exits with an error, while the program
    // of "Missing" cannot be started at all. Both are reported as an error from the device.
    SetEntryText("Broken", "DialCommand", "/bin/false");
    SetEntryText("Broken", "Interface", "kvnone0");
    SetEntryText("Missing", "DialCommand", "/nonexistent/dial");
    struct Case {
        const char* entry;
        DWORD error;
    };
    for (const Case& c : {Case{"Busy", RAS_ERROR_NO_ANSWER}, Case{"Broken", RAS_ERROR_FROM_DEVICE},
                          Case{"Missing", RAS_ERROR_FROM_DEVICE}}) {
        HRASCONN handle = 0;
        // Without a notifier the call waits for the end, so the dial's error is its return value.
        EXPECT_EQ(RasDial(nullptr, ParamsFor(c.entry), nullptr, &handle), c.error) << c.entry;
        RASCONNSTATUS status;
        ASSERT_EQ(RasGetConnectStatus(handle, &status), 0u) << "the failed connection stays until hung up";
        EXPECT_EQ(status.dwError, c.error);
        EXPECT_EQ(RasHangUp(handle), 0u);
    }
    // Starts at a non-zero value to show that a dial refused for lack of an entry clears the
    // handle, leaving nothing to hang up.
    HRASCONN handle = 99;
    EXPECT_EQ(RasDial(nullptr, ParamsFor("Unknown"), nullptr, &handle),
              RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_EQ(handle, 0u);
    // A backslash separates registry keys, so this name would reach into a subkey. It is answered
    // like an unknown entry.
    EXPECT_EQ(RasDial(nullptr, ParamsFor("a\\b"), nullptr, &handle), RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    std::string text;
    // The size includes the terminating zero, so 6 leaves room for five characters and the text is
    // cut to "There".
    EXPECT_EQ(RasGetErrorString(RAS_ERROR_NO_ANSWER, &text, 6), 0u);
    EXPECT_EQ(text, "There");
    EXPECT_EQ(RasGetErrorString(12345, &text, 256), RAS_ERROR_INVALID_PARAMETER);
}

TEST_F(RasApiTest, ASimulatedModemFailsToStartDropsTheLineAndRefusesHangUps) {
    SetEntryDword("Refused", "Simulated", 1);
    SetEntryDword("Refused", "StartError", 614);
    HRASCONN handle = 0;
    // The start error comes back from the dial itself, yet a handle is given out and must still be
    // hung up once.
    EXPECT_EQ(RasDial(nullptr, ParamsFor("Refused"), nullptr, &handle), 614u);
    ASSERT_NE(handle, 0u) << "a handle to reset";
    EXPECT_EQ(RasHangUp(handle), 0u);
    EXPECT_EQ(RasHangUp(handle), RAS_ERROR_INVALID_HANDLE);

    // A drop during the walk is notified as 8193; one after the connect shows in status reads.
    SetEntryDword("Drop", "Simulated", 1);
    // The line drops after 200 ms of a connect set to take 2000, so the walk cannot reach its end
    // first.
    SetEntryDword("Drop", "ConnectMs", 2000);
    SetEntryDword("Drop", "DropMs", 200);
    Notifications early;
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Drop"), early.Notifier(), &handle), 0u);
    RASCONNSTATUS status;
    // Polls for up to about ten seconds. The check for an empty list comes first because back()
    // may not be called on one.
    for (int poll = 0; poll < 1000 && (early.States().empty() || early.States().back() != RASCS_Disconnected);
         ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(early.States().empty());
    EXPECT_EQ(early.States().back(), RASCS_Disconnected);
    EXPECT_LT(early.States().size(), 5u) << "the walk ended at the drop";
    RasHangUp(handle);
    // Now the connect takes 50 ms and the drop is set to 400, so the waiting dial succeeds first.
    // The sleep of 500 ms then outlasts the drop time, and the next status read shows the line
    // gone.
    SetEntryDword("Drop", "ConnectMs", 50);
    SetEntryDword("Drop", "DropMs", 400);
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Drop"), nullptr, &handle), 0u);
    ASSERT_EQ(RasGetConnectStatus(handle, &status), 0u);
    EXPECT_EQ(status.rasconnstate, RASCS_Connected);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(RasGetConnectStatus(handle, &status), 0u);
    EXPECT_EQ(status.rasconnstate, RASCS_Disconnected);
    RasHangUp(handle);

    SetEntryDword("Stuck", "Simulated", 1);
    SetEntryDword("Stuck", "ConnectMs", 10);
    SetEntryDword("Stuck", "HangUpError", RAS_ERROR_FROM_DEVICE);
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Stuck"), nullptr, &handle), 0u);
    // A refused hang-up keeps the connection and its handle. The setting is read at each hang-up,
    // so clearing it lets the same handle go without a new dial.
    EXPECT_EQ(RasHangUp(handle), RAS_ERROR_FROM_DEVICE);
    EXPECT_EQ(RasGetConnectStatus(handle, &status), 0u) << "still up";
    SetEntryDword("Stuck", "HangUpError", 0);
    EXPECT_EQ(RasHangUp(handle), 0u);
}

TEST_F(RasApiTest, AHangingDialCommandIsBoundedByTheTimeOutAndAHangUpStopsIt) {
    SetEntryText("Slow", "DialCommand", "/bin/sleep 30");
    SetEntryText("Slow", "Interface", "kvnone0");
    // The command would sleep for 30 seconds, so returning within the 10 allowed below proves that
    // the 300 ms limit ended the wait.
    RasSetCommandTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    HRASCONN handle = 0;
    EXPECT_EQ(RasDial(nullptr, ParamsFor("Slow"), nullptr, &handle), RAS_ERROR_FROM_DEVICE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    RasHangUp(handle);

    // The limit is now longer than the command's own 30 seconds, so only the hang-up can explain
    // an end within 10.
    RasSetCommandTimeout(60000);
    Notifications notes;
    ASSERT_EQ(RasDial(nullptr, ParamsFor("Slow"), notes.Notifier(), &handle), 0u);
    const auto hangUp = std::chrono::steady_clock::now();
    EXPECT_EQ(RasHangUp(handle), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - hangUp, std::chrono::seconds(10));
    // The limit is set without a handle and outlives this test, so the short-lived values are
    // replaced before the next one runs.
    RasSetCommandTimeout(120000);
}

TEST(ChildCommandTest, NoShellTheGivenEnvironmentNoInheritedDescriptorsAndTheExitCode) {
    // Runs of blanks and tabs count as one separator, and those at either end give no empty words.
    EXPECT_EQ(SplitCommandWords("  /bin/ip  link\tadd x "),
              (std::vector<std::string>{"/bin/ip", "link", "add", "x"}));
    EXPECT_FALSE(RunChildCommand("", {}, 1000).started);
    EXPECT_FALSE(RunChildCommand("/nonexistent/program", {}, 1000).started);
    TempFolder folder;
    const std::string script = folder.File("dial.sh");
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to run a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\necho \"$SECRET $# $1\" > " << folder.File("out")
                          << "\nls /proc/self/fd > " << folder.File("fds") << "\nexit 3\n";
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A descriptor of the parent without close-on-exec stays out of the child.
    const int leaked = dup2(open("/dev/null", O_RDONLY), 57);
    // A shell would expand both words. Passed on untouched they are two arguments, so the script
    // writes the given variable, the count 2 and the literal $HOME.
    const ChildCommandResult ran = RunChildCommand(script + " $HOME *", {{"SECRET", "s3"}}, 5000);
    close(leaked);
    EXPECT_TRUE(ran.started);
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.exitCode, 3);
    std::ifstream out(folder.File("out"));
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "s3 2 $HOME") << "the words reach the program as written";
    std::ifstream fds(folder.File("fds"));
    for (std::string fd; std::getline(fds, fd);) {
        EXPECT_NE(fd, "57");
    }
    const ChildCommandResult slow = RunChildCommand("/bin/sleep 30", {}, 200);
    EXPECT_TRUE(slow.timedOut);
}

}  // namespace
}  // namespace kelvane::test
