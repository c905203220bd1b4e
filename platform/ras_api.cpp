/*
 * Serves the dial-up calls from the phonebook. A dial puts a record into one table under a new
 * handle and walks it through the connection states, by timed steps for a simulated modem, or by
 * running the entry's command and waiting for its interface to get an address. With a notifier the
 * walk has a thread of its own; without one it runs inside the dial. The other calls find the
 * record by its handle, and a hang-up takes it out of the table, stops the walk and waits for it.
 * The layer's one mutex is not held while a notifier or a command runs.
 */
#include "platform/ras_api.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_command.h"
#include "platform/never_destroyed.h"
#include "platform/platform_texts.h"
#include "platform/ras_phonebook.h"

namespace kelvane {

namespace texts = platform_texts;

namespace {

// Compared whole and with case by HasProc; other names are reported as absent.
constexpr const char* kEntryPoints[] = {
    "RasDialA",           "RasEnumConnectionsA", "RasEnumEntriesA",       "RasGetConnectStatusA",
    "RasGetErrorStringA", "RasHangUpA",          "RasGetProjectionInfoA",
};

// The states a simulated modem walks through before it is connected.
constexpr RASCONNSTATE kSimulatedWalk[] = {
    RASCS_OpenPort,        RASCS_PortOpened,          RASCS_ConnectDevice,
    RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
    RASCS_AuthProject,     RASCS_AuthLinkSpeed,       RASCS_AuthAck,
};

// The longest single sleep of Pause, and so about how late a stop is noticed; also the interval
// between two looks for an interface's address.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

const std::map<DWORD, const char*> kErrorTexts = {
    {RAS_ERROR_INVALID_HANDLE, "The handle is invalid."},
    {RAS_ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {RAS_ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {RAS_PENDING, "An operation is pending."},
    {RAS_ERROR_BUFFER_TOO_SMALL, "The buffer is too small."},
    {RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "Cannot find the phone book entry."},
    {RAS_ERROR_INVALID_SIZE, "The structure size is incorrect."},
    {RAS_ERROR_FROM_DEVICE, "The modem (or other connecting device) has reported an error."},
    {RAS_ERROR_NO_ANSWER, "There is no answer."},
    {RAS_ERROR_PPP_TIMEOUT, "PPP timed out."},
    {RAS_ERROR_PROTOCOL_NOT_CONFIGURED, "The protocol is not configured."},
};

// Shared by the table, the walk's thread and calls in progress, so it outlives its removal from
// the table. The handle, entry, parameters and notifier are set before other threads can reach the
// record and stay unchanged, so they are read without the lock.
struct Connection {
    HRASCONN handle = 0;
    RasPhonebookEntry entry;
    RASDIALPARAMS params;
    RasDialNotifier notifier;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Under the layer's mutex.
    RASCONNSTATE state = RASCS_OpenPort;
    // Once set it stays for the life of the record, so a status read long after the failure still
    // finds it.
    DWORD error = 0;
    bool commandStarted = false;
    // An asynchronous dial's walk: asked to stop by a hang-up, which then waits for its end.
    std::stop_source stop;
    // Set only for a dial with a notifier; for other records a hang-up has nothing to wait for.
    bool walking = false;
    // Lets a hang-up notice that it runs on the walk's own thread, where waiting for the walk's
    // end would block for good.
    std::thread::id worker;
};

// The mutex guards the table and the changing fields of its records. The two atomics are read or
// advanced outside it.
struct Layer {
    std::mutex mutex;
    std::condition_variable walkEnded;
    std::map<HRASCONN, std::shared_ptr<Connection>> connections;
    // Incremented before use, so the first handle differs from the 0 that a failed dial leaves
    // with its caller.
    std::atomic<HRASCONN> lastHandle{0};
    // In milliseconds, two minutes unless RasSetCommandTimeout changes it.
    std::atomic<DWORD> commandTimeout{120000};
};

Layer& TheLayer() {
    // Detached walk threads may still use the layer while static objects are being destroyed, so
    // it must not be a plain static.
    static NeverDestroyed<Layer> layer;
    return layer.Get();
}

std::shared_ptr<Connection> Find(HRASCONN handle) {
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    const auto found = layer.connections.find(handle);
    // The copied pointer keeps the record alive for the caller even when a hang-up erases it right
    // after the lock is released.
    return found != layer.connections.end() ? found->second : nullptr;
}

const char* DeviceType(const Connection& connection) {
    return connection.entry.simulated ? "modem" : "null";
}

std::string DeviceName(const Connection& connection) {
    return connection.entry.simulated ? std::string("Simulated modem") : connection.entry.interfaceName;
}

// The state is stored before the notifier is told, so a status read from within the notifier sees
// the new one. The lock is released first, since such a read takes the same mutex, which is not
// recursive.
void Enter(Connection& connection, RASCONNSTATE state) {
    {
        std::lock_guard lock(TheLayer().mutex);
        connection.state = state;
    }
    if (connection.notifier) {
        connection.notifier(connection.handle, state, 0);
    }
}

// Leaves the state where the walk stood, so the notifier gets the last state a second time, now
// with the error.
DWORD Fail(Connection& connection, DWORD error) {
    RASCONNSTATE state;
    {
        std::lock_guard lock(TheLayer().mutex);
        connection.error = error;
        state = connection.state;
    }
    if (connection.notifier) {
        connection.notifier(connection.handle, state, error);
    }
    return error;
}

// Sleeps `ms` in slices; false when the dial was stopped meanwhile.
bool Pause(std::stop_token stop, DWORD ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop.stop_requested()) {
            return false;
        }
        // The last slice is cut to what remains: 50 ms are slept as 20, 20 and 10.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kPollSlice, until - std::chrono::steady_clock::now()));
    }
    return !stop.stop_requested();
}

// Whether a simulated line has dropped by now (its DropMs after the dial's start).
bool HasDropped(const Connection& connection) {
    // A DropMs of 0 means that the line does not drop.
    return connection.entry.simulated && connection.entry.dropMs != 0 &&
           std::chrono::steady_clock::now() - connection.started >=
               std::chrono::milliseconds(connection.entry.dropMs);
}

// Pauses one step of the walk; false when the walk ends here: stopped, or the line dropped.
bool WalkStep(std::stop_token stop, Connection& connection, DWORD step) {
    DWORD pause = step;
    const DWORD dropMs = connection.entry.dropMs;
    if (dropMs != 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - connection.started)
                                 .count();
        // Shortens the pause so that it ends at the drop. With a step of 100, a DropMs of 250 and
        // 200 ms gone, it lasts 50 ms and the line then goes down; with 100 ms gone it is the full
        // step.
        pause = static_cast<DWORD>(std::clamp<long long>(dropMs - elapsed, 0, step));
    }
    if (!Pause(stop, pause)) {
        return false;
    }
    if (HasDropped(connection)) {
        Enter(connection, RASCS_Disconnected);
        return false;
    }
    return pause == step || Pause(stop, step - pause);
}

DWORD WalkSimulated(std::stop_token stop, Connection& connection) {
    // Nine states and the final connected one make ten steps: a ConnectMs of 1000 gives 100 ms
    // each. The division drops the remainder, so below 10 there is no pause at all.
    const DWORD step = connection.entry.connectMs / (std::size(kSimulatedWalk) + 1);
    for (const RASCONNSTATE state : kSimulatedWalk) {
        if (!WalkStep(stop, connection, step)) {
            // A stopped or dropped walk also returns 0; only the state tells whether the line is
            // up.
            return 0;
        }
        Enter(connection, state);
        // Tested after the state is entered, so the failure is reported at authentication, the
        // sixth step: after about 600 ms of a ConnectMs of 1000.
        if (state == RASCS_Authenticate && connection.entry.failError != 0) {
            return Fail(connection, connection.entry.failError);
        }
    }
    if (!WalkStep(stop, connection, step)) {
        return 0;
    }
    Enter(connection, RASCS_Connected);
    return 0;
}

// The dial and hang-up commands get the same four variables, the password among them.
std::vector<std::pair<std::string, std::string>> DialEnvironment(const Connection& connection) {
    return {{texts::kRasEntryVariable, connection.entry.name},
            {texts::kRasUserNameVariable, connection.params.szUserName},
            {texts::kRasPasswordVariable, connection.params.szPassword},
            {texts::kRasDomainVariable, connection.params.szDomain}};
}

DWORD WalkCommand(std::stop_token stop, Connection& connection) {
    // The command reports no progress of its own, so the states before it are passed through at
    // once.
    Enter(connection, RASCS_OpenPort);
    Enter(connection, RASCS_PortOpened);
    Enter(connection, RASCS_ConnectDevice);
    const DWORD timeout = TheLayer().commandTimeout.load();
    // Taken before the command starts, so the command and the wait for an address share one
    // timeout: of 120 seconds, a command that takes 90 leaves 30 for the address.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    {
        std::lock_guard lock(TheLayer().mutex);
        // Set before the command runs, so a hang-up that interrupts it halfway still runs the
        // hang-up command.
        connection.commandStarted = true;
    }
    const ChildCommandResult ran = RunChildCommand(connection.entry.dialCommand, DialEnvironment(connection),
                                                   timeout, [&stop] { return stop.stop_requested(); });
    // Comes before the look at the result, so that a command cut short by a hang-up is not
    // reported as a device error.
    if (stop.stop_requested()) {
        return 0;
    }
    if (!ran.started || ran.timedOut || ran.exitCode != 0) {
        return Fail(connection, RAS_ERROR_FROM_DEVICE);
    }
    // The address is looked up before the deadline is tested, so an interface that is up is
    // accepted even when the command used up the time.
    while (InterfaceIPv4Address(connection.entry.interfaceName).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return Fail(connection, RAS_ERROR_PPP_TIMEOUT);
        }
        if (!Pause(stop, static_cast<DWORD>(kPollSlice.count()))) {
            return 0;
        }
    }
    Enter(connection, RASCS_DeviceConnected);
    Enter(connection, RASCS_Connected);
    return 0;
}

DWORD Walk(std::stop_token stop, Connection& connection) {
    return connection.entry.simulated ? WalkSimulated(stop, connection) : WalkCommand(stop, connection);
}

DWORD HeldError(const Connection& connection) {
    std::lock_guard lock(TheLayer().mutex);
    return connection.error;
}

// The state a status read reports: a command entry's connection goes down with its interface.
RASCONNSTATE CurrentState(const Connection& connection) {
    RASCONNSTATE held;
    {
        std::lock_guard lock(TheLayer().mutex);
        held = connection.state;
    }
    // Worked out at each read and not stored, so the connection counts as connected again once the
    // interface has its address back.
    if (held == RASCS_Connected && !connection.entry.simulated &&
        InterfaceIPv4Address(connection.entry.interfaceName).empty()) {
        return RASCS_Disconnected;
    }
    // After the walk has ended no thread watches the line; a later drop shows only in such reads,
    // and the notifier is not told.
    if (held == RASCS_Connected && HasDropped(connection)) {
        return RASCS_Disconnected;
    }
    return held;
}

template <class Record>
DWORD FillList(std::vector<Record>& buffer, const std::vector<Record>& items, DWORD* bytes, DWORD* count) {
    // The caller marks its buffer by the record size in the first element, so even a call that
    // only asks for the needed size must pass one record.
    if (buffer.empty() || buffer.front().dwSize != Record::kSize || bytes == nullptr || count == nullptr) {
        return RAS_ERROR_INVALID_SIZE;
    }
    *count = 0;
    // Nothing is copied then: for three items and room for one, `bytes` becomes three record sizes
    // and `count` stays 0, so that the caller can enlarge the buffer and call again.
    if (items.size() > buffer.size()) {
        *bytes = static_cast<DWORD>(items.size() * Record::kSize);
        return RAS_ERROR_BUFFER_TOO_SMALL;
    }
    // Elements beyond `count` keep their old content.
    std::copy(items.begin(), items.end(), buffer.begin());
    *count = static_cast<DWORD>(items.size());
    *bytes = static_cast<DWORD>(items.size() * Record::kSize);
    return 0;
}

// At each load of the layer: enters every simulated modem whose line is up at the start and that no
// connection holds, connected as a dial would have left it.
void EnterLinesUpAtStart() {
    // The phonebook is read before the lock is taken; only the check against the table and the
    // entering need it.
    std::vector<RasPhonebookEntry> up;
    for (const std::string& name : RasPhonebookEntryNames()) {
        std::optional<RasPhonebookEntry> entry = ReadRasPhonebookEntry(name);
        if (entry && entry->simulated && entry->upAtStart) {
            up.push_back(std::move(*entry));
        }
    }
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    for (RasPhonebookEntry& entry : up) {
        // Without this check a second load would enter the same line again under another handle.
        // Names are compared without regard to case.
        const bool held =
            std::any_of(layer.connections.begin(), layer.connections.end(), [&](const auto& item) {
                return strcasecmp(item.second->entry.name.c_str(), entry.name.c_str()) == 0;
            });
        if (held) {
            continue;
        }
        // The record's start time is that of this load, so its DropMs counts from here. It has no
        // notifier and no walk.
        auto connection = std::make_shared<Connection>();
        connection->handle = ++layer.lastHandle;
        connection->entry = std::move(entry);
        connection->state = RASCS_Connected;
        layer.connections[connection->handle] = connection;
    }
}

}  // namespace

bool RasModule::HasProc(const std::string& name) const {
    for (const char* entryPoint : kEntryPoints) {
        if (name == entryPoint) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<RasModule> LoadRasModule(const std::string& name) {
    // The whole name must match, though in any case, so one with an extension is not found. A
    // missing phonebook counts as a missing library.
    if (strcasecmp(name.c_str(), texts::kRasLibraryName) != 0 || !RasPhonebookExists()) {
        return nullptr;
    }
    EnterLinesUpAtStart();
    return std::make_unique<RasModule>();
}

DWORD RasDial(const RASDIALEXTENSIONS* extensions, const RASDIALPARAMS& params, RasDialNotifier notifier,
              HRASCONN* connection) {
    // The extensions may be null; of them only the size is looked at.
    if ((extensions != nullptr && extensions->dwSize != RASDIALEXTENSIONS::kSize) ||
        params.dwSize != RASDIALPARAMS::kSize || connection == nullptr) {
        return RAS_ERROR_INVALID_SIZE;
    }
    *connection = 0;
    std::optional<RasPhonebookEntry> entry = ReadRasPhonebookEntry(params.szEntryName);
    if (!entry) {
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    auto made = std::make_shared<Connection>();
    made->handle = ++TheLayer().lastHandle;
    made->entry = std::move(*entry);
    made->params = params;
    made->notifier = std::move(notifier);
    *connection = made->handle;
    if (made->entry.simulated && made->entry.startError != 0) {
        // A dial that fails to start, yet leaves a handle for the caller to hang up.
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.mutex);
        made->error = made->entry.startError;
        layer.connections[made->handle] = made;
        // The notifier is not called for this error, and the record stays in the table with it
        // until it is hung up.
        return made->entry.startError;
    }
    if (!made->notifier) {
        Layer& layer = TheLayer();
        {
            std::lock_guard lock(layer.mutex);
            // Entered before the walk begins, so other threads can read its progress while this
            // call blocks.
            layer.connections[made->handle] = made;
        }
        // An empty stop token never reports a stop, so this walk runs to its own end, and its
        // error is the dial's result.
        return Walk(std::stop_token(), *made);
    }
    // Entered and started under the lock, so that a hang-up always finds the walk to stop. The walk
    // runs on a thread of its own that holds the record; a hang-up waits for its end.
    Layer& layer = TheLayer();
    std::lock_guard lock(layer.mutex);
    layer.connections[made->handle] = made;
    made->walking = true;
    // The thread's copy of the pointer keeps the record alive after a hang-up has erased it from
    // the table.
    std::thread worker([made, stop = made->stop.get_token()] {
        Walk(stop, *made);
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.mutex);
        // Changed under the mutex that the waiting hang-up holds for its test, so the wake-up
        // cannot fall between that test and its sleep.
        made->walking = false;
        layer.walkEnded.notify_all();
    });
    // The lock is still held, and the walk needs it before its first notification, so the id is in
    // place before the notifier can run.
    made->worker = worker.get_id();
    worker.detach();
    return 0;
}

DWORD RasEnumConnections(std::vector<RASCONN>& buffer, DWORD* bytes, DWORD* connections) {
    std::vector<RASCONN> items;
    {
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.mutex);
        // Failed and dropped connections are listed too; a record leaves the table only by a
        // hang-up.
        for (const auto& [handle, connection] : layer.connections) {
            RASCONN record;
            record.hrasconn = handle;
            record.szEntryName = connection->entry.name;
            record.szDeviceType = DeviceType(*connection);
            record.szDeviceName = DeviceName(*connection);
            items.push_back(std::move(record));
        }
    }
    return FillList(buffer, items, bytes, connections);
}

DWORD RasEnumEntries(std::vector<RASENTRYNAME>& buffer, DWORD* bytes, DWORD* entries) {
    std::vector<RASENTRYNAME> items;
    for (std::string& name : RasPhonebookEntryNames()) {
        RASENTRYNAME record;
        record.szEntryName = std::move(name);
        items.push_back(std::move(record));
    }
    return FillList(buffer, items, bytes, entries);
}

DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status) {
    if (status == nullptr || status->dwSize != RASCONNSTATUS::kSize) {
        return RAS_ERROR_INVALID_SIZE;
    }
    const std::shared_ptr<Connection> found = Find(connection);
    if (!found) {
        return RAS_ERROR_INVALID_HANDLE;
    }
    // The connection's own error goes into the record; the call itself still returns 0.
    status->dwError = HeldError(*found);
    status->rasconnstate = CurrentState(*found);
    status->szDeviceType = DeviceType(*found);
    status->szDeviceName = DeviceName(*found);
    return 0;
}

DWORD RasGetErrorString(DWORD error, std::string* text, DWORD bufferSize) {
    const auto found = kErrorTexts.find(error);
    // Codes without a text here are refused, and `text` is left unchanged.
    if (text == nullptr || bufferSize == 0 || found == kErrorTexts.end()) {
        return RAS_ERROR_INVALID_PARAMETER;
    }
    *text = std::string(found->second).substr(0, bufferSize - 1);
    return 0;
}

// The error a simulated modem refuses hang-ups with now, read afresh so that a test can end it.
DWORD RefusedHangUp(HRASCONN connection) {
    const std::shared_ptr<Connection> found = Find(connection);
    // An unknown handle is no refusal; RasHangUp finds that out itself and reports it.
    if (!found || !found->entry.simulated) {
        return 0;
    }
    const std::optional<RasPhonebookEntry> entry = ReadRasPhonebookEntry(found->entry.name);
    return entry ? entry->hangUpError : 0;
}

DWORD RasHangUp(HRASCONN connection) {
    // Asked before anything changes, so a refused connection keeps its handle and its walk and can
    // be hung up later.
    if (const DWORD refused = RefusedHangUp(connection); refused != 0) {
        return refused;
    }
    std::shared_ptr<Connection> found;
    {
        Layer& layer = TheLayer();
        std::lock_guard lock(layer.mutex);
        const auto entry = layer.connections.find(connection);
        if (entry == layer.connections.end()) {
            return RAS_ERROR_INVALID_HANDLE;
        }
        found = std::move(entry->second);
        // Taken out under the lock, so of two hang-ups of one handle only the first goes on; the
        // second gets the invalid handle error.
        layer.connections.erase(entry);
    }
    found->stop.request_stop();
    {
        Layer& layer = TheLayer();
        std::unique_lock lock(layer.mutex);
        // Rule 2 forbids a hang-up from the notifier; should it happen, the walk ends on its own.
        if (found->worker != std::this_thread::get_id()) {
            // The wait releases the mutex, which the walk needs in order to finish. Once it is
            // over, the notifier of this connection is not called again.
            layer.walkEnded.wait(lock, [&] { return !found->walking; });
        }
    }
    bool commandStarted;
    {
        std::lock_guard lock(TheLayer().mutex);
        // Read only after the wait, since the walk may still set it until it ends.
        commandStarted = found->commandStarted;
    }
    // A dial stopped before its command began has nothing to undo. The result of the hang-up
    // command is not looked at, so the call succeeds even when that command fails.
    if (!found->entry.simulated && commandStarted) {
        RunChildCommand(found->entry.hangUpCommand, DialEnvironment(*found),
                        TheLayer().commandTimeout.load());
    }
    return 0;
}

DWORD RasGetProjectionInfo(HRASCONN connection, DWORD projection, RASPPPIP* info, DWORD* size) {
    if (info == nullptr || size == nullptr || info->dwSize != RASPPPIP::kSize || *size < RASPPPIP::kSize) {
        return RAS_ERROR_INVALID_SIZE;
    }
    if (projection != RASP_PppIp) {
        return RAS_ERROR_PROTOCOL_NOT_CONFIGURED;
    }
    const std::shared_ptr<Connection> found = Find(connection);
    if (!found) {
        return RAS_ERROR_INVALID_HANDLE;
    }
    // Uses the state as of now, so a dropped line or an interface without an address has no
    // projection.
    if (CurrentState(*found) != RASCS_Connected) {
        return RAS_ERROR_PROTOCOL_NOT_CONFIGURED;
    }
    info->dwError = 0;
    info->szIpAddress =
        found->entry.simulated ? found->entry.address : InterfaceIPv4Address(found->entry.interfaceName);
    // The interface may have lost its address since the state was read, and a simulated entry may
    // have none, so an empty one is an error.
    return info->szIpAddress.empty() ? RAS_ERROR_PROTOCOL_NOT_CONFIGURED : 0;
}

void RasSetCommandTimeout(DWORD timeoutMs) {
    // Applies to commands started from now on; a walk already under way keeps the timeout it has
    // read.
    TheLayer().commandTimeout.store(timeoutMs);
}

}  // namespace kelvane
