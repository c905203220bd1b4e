/*
 * Runs the engine's dial-up side: it keeps a map of profiles in step with the phonebook, takes
 * dial and hang-up requests, checks for idle lines on a timer and stores its state in the registry
 * or an archive. A request goes from PostRequest through the dialer's thread to a detached worker,
 * so that a slow dial does not hold up the message loop. Dial states come back through
 * RasDialNotifier, which finds the profile by its connection handle. Where the Profiles and
 * Phonebook locks nest, Profiles comes first.
 */
#include "netservices/dialer.h"

#include <algorithm>
#include <cstdarg>
#include <thread>

#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/day_log_file.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "foundation/log_manager.h"
#include "foundation/settings_table.h"
#include "foundation/text_helpers.h"
#include "netservices/dial_status_monitor.h"
#include "netservices/netservices_texts.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "policy/recipient.h"

namespace kelvane {

namespace texts = netservices_texts;

namespace {

using S = DialerSettings;

// The registry's order, with the archive's positions; the idle settings stay out of the archive.
constexpr SettingRow<S> kSettingRows[] = {
    DwordSetting(texts::kLoggingEnabledValue, &S::m_LoggingEnabled, 1, 0),
    DwordSetting(texts::kLogOptionsValue, &S::m_LogOptions, 1, 1),
    DwordSetting(texts::kTimerIntervalValue, &S::m_TimerInterval, 2, 2),
    DwordSetting(texts::kRasdialTimeoutValue, &S::m_RasdialTimeout, 120000, 4),
    DwordSetting(texts::kTimeBetweenRetriesValue, &S::m_TimeBetweenRetries, 1000, 5),
    DwordSetting(texts::kUseSynchronousRasdialValue, &S::m_UseSynchronousRasdial, 0, 3),
    DwordSetting(texts::kEnablePrimaryValue, &S::m_EnablePrimary, 0, 6),
    DwordSetting(texts::kEnableSecondaryValue, &S::m_EnableSecondary, 0, 7),
    TextSetting(texts::kPrimaryValue, &S::m_Primary, "", 8),
    TextSetting(texts::kSecondaryValue, &S::m_Secondary, "", 9),
    DwordSetting(texts::kEnableRemoteDisconnectValue, &S::m_EnableRemoteDisconnect, 1, 10),
    DwordSetting(texts::kIdleTrafficLevelValue, &S::m_IdleTrafficLevel, 60, kNotArchived),
    DwordSetting(texts::kCheckTCPConnectionsOnIdleValue, &S::m_CheckTCPConnectionsOnIdle, 1, kNotArchived),
};

constexpr UINT_PTR kTimerId = 1;
// An idle pass longer than this is logged, because requests queued for the same thread wait until
// it ends.
constexpr DWORD kSlowPassMs = 500;
// Counted in timer ticks; InitInstance puts it in place of a stored 0.
constexpr DWORD kDefaultTimerInterval = 2;
// How long a stop waits for request workers that its hang-ups have ended.
constexpr auto kWorkerWait = std::chrono::seconds(30);

// A profile name from outside becomes a registry key: one component, nothing that reaches further.
bool IsValidProfileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a byte such as 0xE9 is negative and would compare below 0x20, so
        // names with accented letters would be refused without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

std::string SubkeyOf(const std::string& key, const char* subkey) {
    return key + "\\" + subkey;
}

// The count goes first, then the strings; ReadTextList relies on that order.
void WriteTextList(CArchive& ar, const std::vector<std::string>& list) {
    ar.WriteCount(list.size());
    for (const std::string& text : list) {
        ar.WriteString(text);
    }
}

std::vector<std::string> ReadTextList(CArchive& ar) {
    const DWORD count = ar.ReadCount(1);
    std::vector<std::string> list;
    for (DWORD index = 0; index < count; ++index) {
        list.push_back(ar.ReadString());
    }
    return list;
}

}  // namespace

// ---- The dialer's thread ----

class CDialer::DialerThread : public CLocaleThread {
  public:
    // The thread keeps a plain reference to its dialer, which holds because the dialer's
    // destructor waits for the thread to exit.
    explicit DialerThread(CDialer& dialer) : m_Dialer(dialer) {
        OnThreadMessage(WM_TIMER, [this](WPARAM timerId, LPARAM) {
            if (timerId == kTimerId) {
                m_Dialer.OnTimer();
            }
        });
        OnThreadMessage(WM_DIALER_REQUEST,
                        [this](WPARAM wParam, LPARAM lParam) { m_Dialer.OnDialerRequest(wParam, lParam); });
    }

    bool InitInstance() override {
        // Start calls LoadRasApi before it creates the thread, so the outcome of loading is
        // settled by the time this test runs.
        if (!m_Dialer.IsLoaded()) {
            return false;
        }
        {
            // The 0 is replaced in the settings themselves, so a later save writes 2. OnTimer
            // still guards itself, since SetSettings can bring a 0 back while the thread runs.
            std::lock_guard lock(m_Dialer.m_SettingsMutex);
            if (m_Dialer.m_Settings.m_TimerInterval == 0) {
                m_Dialer.m_Settings.m_TimerInterval = kDefaultTimerInterval;
            }
        }
        SetTimer(kTimerId, kTimerPeriodMs);
        // Opened before the thread's first line, which would otherwise find no dialer log on a
        // first start.
        m_Dialer.OpenLogFile();
        m_Dialer.Log(kLogDebug, "%s", texts::kThreadStarted);
        return true;
    }

    int Run() override {
        MSG msg;
        while (GetMessage(&msg)) {
            // Caught for each message, so that a failing handler costs one message and not the
            // whole loop.
            try {
                DispatchThreadMessage(msg);
            } catch (...) {
                m_Dialer.OnLoopException();
            }
        }
        // The loop ends on WM_QUIT, whose wParam is the exit code; EndThreadAndWorkers posts it
        // with 0.
        SetQuitCode(static_cast<int>(msg.wParam));
        return ExitInstance();
    }

    int ExitInstance() override {
        KillTimer(kTimerId);
        m_Dialer.Log(kLogDebug, "%s", texts::kThreadStopping);
        return 0;
    }

  private:
    CDialer& m_Dialer;
};

CDialer theDialer;

CDialer::CDialer() = default;

CDialer::~CDialer() {
    // Withdraws from the engine before anything is torn down. The comparison spares another
    // manager that has been installed since.
    if (&TheDialUpManager() == this) {
        SetDialUpManager(nullptr);
    }
    EndThreadAndWorkers();
}

// ---- Start, stop and restart ----

void CDialer::Start() {
    // A second start without a stop replaces the thread, never leaves one running unowned.
    EndThreadAndWorkers();
    SetDialUpManager(this);
    // SetSettings and an archive load merely store the timeout, so a value changed that way
    // reaches the RAS layer here; LoadFromRegistry passes it on at once.
    RasSetCommandTimeout(GetSettings().m_RasdialTimeout);
    if (LoadRasApi()) {
        RefreshPhonebookEntries();
    }
    auto thread = std::make_unique<DialerThread>(*this);
    thread->CreateThread();
    // Until the thread is stored here, PostRequest finds none and returns false, so a request
    // cannot reach a thread whose CreateThread has not yet returned.
    std::lock_guard lock(m_ThreadMutex);
    m_Thread = std::move(thread);
}

// The hang-ups come before the wait at the end, since WaitForWorkers would otherwise sit out the
// dials still under way. They run over a copy of the list, without the Profiles lock.
void CDialer::Stop(bool keepProfiles) {
    if (m_RasLoaded.load()) {
        for (const std::shared_ptr<CDialerProfile>& profile : ProfilesInOrder()) {
            if (profile->IsDialling()) {
                // A dial under way ends with the hang-up, so that its worker does not outlive the stop.
                profile->HangUp();
            } else if (profile->IsOnline()) {
                Log(kLogDebug, texts::kHangingUpProfile, profile->GetName().c_str());
                profile->HangUpIfConnected();
            }
        }
        // Clearing and publishing share one lock, so that IsEntryOnline does not go on finding the
        // dropped profiles in the published list.
        if (!keepProfiles) {
            std::lock_guard lock(m_ProfilesLock);
            m_Profiles.clear();
            PublishProfiles();
        }
        m_RasModule.reset();
        m_RasLoaded.store(false);
    }
    EndThreadAndWorkers();
}

// Moving the pointer out under the mutex makes PostRequest fail until the next start and leaves a
// single caller to wait for the thread. The wait itself runs without the mutex, so posters are not
// held up. Workers come last, because the thread can start one until it ends. The dialer's own
// thread must not call this: it would wait for itself.
void CDialer::EndThreadAndWorkers() {
    std::unique_ptr<DialerThread> thread;
    {
        std::lock_guard lock(m_ThreadMutex);
        thread = std::move(m_Thread);
    }
    if (thread) {
        thread->PostThreadMessage(WM_QUIT, 0, 0);
        thread->WaitForExit(INFINITE);
    }
    WaitForWorkers();
}

// Asks another thread to restart the dialer, because the caller may be the dialer's own thread,
// which cannot wait for its own exit. The flag is set before the message is posted, so the
// receiver finds it set.
void CDialer::RequestRestart() {
    m_RestartPending.store(true);
    PostThreadMessage(m_RestartThread.load(), WM_DIALER_RESTART, 0, 0);
}

// The flag turns true after the library and all seven entry points have been found, so methods
// that test m_RasLoaded stay out of a library that has just some of them. Once loaded, a further
// call returns at once.
bool CDialer::LoadRasApi() {
    if (m_RasLoaded.load()) {
        return true;
    }
    m_RasModule = LoadRasModule(texts::kRasLibrary);
    if (!m_RasModule) {
        Log(kLogDebug, "%s", texts::kNoRasLibrary);
        return false;
    }
    static constexpr const char* kEntryPoints[] = {
        "RasDialA",           "RasEnumConnectionsA", "RasEnumEntriesA",       "RasGetConnectStatusA",
        "RasGetErrorStringA", "RasHangUpA",          "RasGetProjectionInfoA",
    };
    for (const char* name : kEntryPoints) {
        if (!m_RasModule->HasProc(name)) {
            Log(kLogDebug, "%s", texts::kNoRasEntryPoints);
            return false;
        }
    }
    m_RasLoaded.store(true);
    return true;
}

// ---- Phonebook and profiles ----

std::vector<std::string> CDialer::RefreshPhonebookEntries() {
    if (!m_RasLoaded.load()) {
        return {};
    }
    {
        std::lock_guard lock(m_PhonebookLock);
        Log(kLogDebug, "%s", texts::kRefreshingPhonebook);
        m_PhonebookEntries.clear();
        // The first call offers room for one entry. If that is too small, RAS puts the size it
        // needs into bytes, and the buffer grows to match: three times kSize gives three elements
        // for the second call.
        std::vector<RASENTRYNAME> buffer(1);
        DWORD bytes = RASENTRYNAME::kSize;
        DWORD count = 0;
        DWORD answer = RasEnumEntries(buffer, &bytes, &count);
        if (answer == RAS_ERROR_BUFFER_TOO_SMALL) {
            buffer.assign(bytes / RASENTRYNAME::kSize, RASENTRYNAME());
            answer = RasEnumEntries(buffer, &bytes, &count);
            if (answer != 0) {
                Log(kLogDebug, texts::kEnumEntriesError, static_cast<unsigned>(answer));
            }
        } else if (answer != 0) {
            Log(kLogDebug, texts::kEnumEntriesUndocumented, static_cast<unsigned>(answer));
        }
        if (answer == 0) {
            // The second bound keeps the loop inside the buffer whatever count the call reports.
            for (DWORD index = 0; index < count && index < buffer.size(); ++index) {
                m_PhonebookEntries.push_back(buffer[index].szEntryName);
            }
        }
    }
    // Called after the Phonebook lock is released: SyncProfiles takes Profiles first and Phonebook
    // second, and entering it with Phonebook held would reverse that order and could deadlock with
    // another thread.
    SyncProfiles();
    return GetPhonebookEntries();
}

// Makes the map match the phonebook and leaves profiles that are in both alone, so their settings
// and running dials survive a refresh. With entries A and C and profiles A and B, C is created, B
// is erased and A stays the same object.
void CDialer::SyncProfiles() {
    std::lock_guard profiles(m_ProfilesLock);
    std::lock_guard phonebook(m_PhonebookLock);
    for (const std::string& entry : m_PhonebookEntries) {
        if (m_Profiles.count(entry) == 0) {
            auto profile = std::make_shared<CDialerProfile>(*this, entry);
            profile->AccessRights().AddRecipient(std::make_unique<CRecipient>());
            m_Profiles[entry] = std::move(profile);
        }
    }
    std::erase_if(m_Profiles, [this](const auto& item) {
        // Compared exactly, as the map's keys are; lookups by entry name, as in FindConnection,
        // ignore case.
        return std::find(m_PhonebookEntries.begin(), m_PhonebookEntries.end(), item.first) ==
               m_PhonebookEntries.end();
    });
    PublishProfiles();
}

void CDialer::AddProfile(std::shared_ptr<CDialerProfile> profile) {
    if (!profile) {
        return;
    }
    std::lock_guard lock(m_ProfilesLock);
    // A profile already held under this name is replaced. std::move is a mere cast here, so
    // GetName still has a profile to ask: the pointer is emptied when the assignment runs, after
    // the key is known.
    m_Profiles[profile->GetName()] = std::move(profile);
    PublishProfiles();
}

// An unknown name is no error. Nothing is hung up here: the map lets go of the profile, and a
// worker that still holds it keeps it alive.
void CDialer::RemoveProfile(const std::string& name) {
    std::lock_guard lock(m_ProfilesLock);
    m_Profiles.erase(name);
    PublishProfiles();
}

std::shared_ptr<CDialerProfile> CDialer::FindProfile(const std::string& name) {
    std::lock_guard lock(m_ProfilesLock);
    const auto found = m_Profiles.find(name);
    return found != m_Profiles.end() ? found->second : nullptr;
}

// Call with the Profiles lock held, after a change to the map; a change without this call stays
// invisible to IsEntryOnline. The new list is built first and then swapped in, so readers wait for
// no more than the swap. The Published mutex is the inner one of the two.
void CDialer::PublishProfiles() {
    auto list = std::make_shared<std::vector<std::shared_ptr<CDialerProfile>>>();
    for (const auto& [name, profile] : m_Profiles) {
        list->push_back(profile);
    }
    std::lock_guard lock(m_PublishedMutex);
    m_Published = std::move(list);
}

std::vector<std::shared_ptr<CDialerProfile>> CDialer::PublishedProfiles() const {
    std::lock_guard lock(m_PublishedMutex);
    // Before the first publication there is no list, which reads as no profiles.
    return m_Published ? *m_Published : std::vector<std::shared_ptr<CDialerProfile>>();
}

// Returns a copy in name order, so that callers can hang up or check profiles without the Profiles
// lock. The shared pointers keep a profile alive if it is removed meanwhile.
std::vector<std::shared_ptr<CDialerProfile>> CDialer::ProfilesInOrder() {
    std::lock_guard lock(m_ProfilesLock);
    std::vector<std::shared_ptr<CDialerProfile>> profiles;
    for (const auto& [name, profile] : m_Profiles) {
        profiles.push_back(profile);
    }
    return profiles;
}

std::vector<std::string> CDialer::GetPhonebookEntries() const {
    std::lock_guard lock(m_PhonebookLock);
    return m_PhonebookEntries;
}

// ---- Connections ----

DWORD CDialer::EnumConnections() {
    if (!m_RasLoaded.load()) {
        return 0;
    }
    std::lock_guard lock(m_ConnectionsLock);
    // Cleared first, so that each error return below leaves an empty list and not the connections
    // of an earlier call.
    m_Connections.clear();
    std::vector<RASCONN> buffer(1);
    DWORD bytes = RASCONN::kSize;
    DWORD count = 0;
    DWORD answer = RasEnumConnections(buffer, &bytes, &count);
    if (answer == RAS_ERROR_NOT_ENOUGH_MEMORY) {
        Log(kLogDebug, "%s", texts::kEnumConnectionsNoMemory);
        return 0;
    }
    if (answer == RAS_ERROR_BUFFER_TOO_SMALL) {
        buffer.assign(bytes / RASCONN::kSize, RASCONN());
        answer = RasEnumConnections(buffer, &bytes, &count);
        if (answer != 0) {
            Log(kLogDebug, texts::kEnumConnectionsRetryError, static_cast<unsigned>(answer));
            return 0;
        }
    } else if (answer != 0) {
        Log(kLogDebug, texts::kEnumConnectionsError, static_cast<unsigned>(answer));
        return 0;
    }
    // The buffer starts with one blank element, so with no connection up (count 0) it must shrink
    // to 0, or that blank would pass for a connection. The minimum keeps it from growing past what
    // the call had room to fill.
    buffer.resize(std::min<std::size_t>(count, buffer.size()));
    m_Connections = std::move(buffer);
    return static_cast<DWORD>(m_Connections.size());
}

// Asks RAS afresh on each call; a failed enumeration leaves the list empty and so gives false.
// EnumConnections takes and releases the lock itself, so another thread may renew the list before
// the search, which then uses the newer one. On false, connection is left untouched.
bool CDialer::FindConnection(const std::string& entry, RASCONN& connection) {
    if (!m_RasLoaded.load()) {
        return false;
    }
    EnumConnections();
    std::lock_guard lock(m_ConnectionsLock);
    for (const RASCONN& held : m_Connections) {
        if (EqualsIgnoringCase(held.szEntryName, entry)) {
            connection = held;
            return true;
        }
    }
    return false;
}

bool CDialer::GetProjectedAddress(HRASCONN connection, std::string& address) {
    RASPPPIP projection;
    DWORD size = RASPPPIP::kSize;
    // RAS reads size as the room offered, so it must be set before the call. On failure address
    // keeps its former value.
    const DWORD answer = RasGetProjectionInfo(connection, RASP_PppIp, &projection, &size);
    if (answer != 0) {
        Log(kLogDebug, texts::kNoProjection, static_cast<unsigned>(answer));
        return false;
    }
    address = projection.szIpAddress;
    return true;
}

// ---- Queries of the engine ----

bool CDialer::IsPrimaryEnabled() {
    return GetSettings().m_EnablePrimary != 0;
}

// Stops at the first profile that is online, so someAutoConnect then covers just the profiles
// before it. It speaks for the whole map when someOnline is false.
DialUpManager::ProfileStates CDialer::ReadProfileStates() {
    ProfileStates states;
    std::lock_guard lock(m_ProfilesLock);
    for (const auto& [name, profile] : m_Profiles) {
        if (profile->IsOnline()) {
            states.someOnline = true;
            return states;
        }
        states.someAutoConnect = states.someAutoConnect || profile->GetSettings().m_AutoConnect != 0;
    }
    return states;
}

// A profile with this entry name decides alone: if it is offline the answer is false, and RAS is
// not asked. An entry without a profile is looked up among the active connections.
bool CDialer::GetConnectionAddress(const std::string& entry, std::string& address) {
    for (const std::shared_ptr<CDialerProfile>& profile : ProfilesInOrder()) {
        if (EqualsIgnoringCase(profile->GetSettings().m_ProfileName, entry)) {
            return profile->IsOnline() && profile->GetAddress(address);
        }
    }
    RASCONN connection;
    return FindConnection(entry, connection) && GetProjectedAddress(connection.hrasconn, address);
}

bool CDialer::IsEntryOnline(const std::string& entry) {
    // The published list, not the Profiles lock: request criteria never wait for a gate or a load;
    // the test runs under the profile's own lock.
    for (const std::shared_ptr<CDialerProfile>& profile : PublishedProfiles()) {
        if (EqualsIgnoringCase(profile->GetSettings().m_ProfileName, entry)) {
            return profile->IsOnline();
        }
    }
    // An entry without a profile counts as offline here, even if RAS has a connection for it;
    // HasConnectedEntry answers that question.
    return false;
}

bool CDialer::HasConnectedEntry(const std::string& entry) {
    // The port-mapping rules ask the layer's active connections, not the profiles: a connection
    // made outside the dialer counts as well.
    RASCONN connection;
    return FindConnection(entry, connection);
}

std::vector<std::string> CDialer::ActiveConnectionAddresses() {
    std::vector<std::string> addresses;
    if (EnumConnections() == 0) {
        return addresses;
    }
    // Copied so that the projection queries run without the Connections lock. A connection that
    // closes meanwhile fails its query and is left out of the result.
    std::vector<RASCONN> connections;
    {
        std::lock_guard lock(m_ConnectionsLock);
        connections = m_Connections;
    }
    for (const RASCONN& connection : connections) {
        std::string address;
        if (GetProjectedAddress(connection.hrasconn, address)) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

bool CDialer::GetSystemAutodial() {
    return KeyGetDWORD(HKEY_CURRENT_USER, texts::kAutodialKey, texts::kEnableAutodialValue, 0) != 0;
}

void CDialer::SetSystemAutodial(bool enabled) {
    KeySetDWORD(HKEY_CURRENT_USER, texts::kAutodialKey, texts::kEnableAutodialValue, enabled ? 1 : 0);
}

// ---- Requests, timer and the thread's failures ----

bool CDialer::PostRequest(bool dial, const std::string& name) {
    // A thread message carries two integers and no text, so the name waits in m_PendingRequests
    // under a number that travels as lParam. It is stored before the post, because the thread may
    // pick the message up at once.
    LPARAM id;
    {
        std::lock_guard lock(m_RequestsMutex);
        id = ++m_LastRequest;
        m_PendingRequests[id] = name;
    }
    // Held across the post, so that EndThreadAndWorkers cannot take the thread away between the
    // test and the call.
    std::lock_guard lock(m_ThreadMutex);
    if (m_Thread && m_Thread->PostThreadMessage(WM_DIALER_REQUEST, dial ? 1 : 0, id)) {
        return true;
    }
    // With no thread, or with the post refused, no handler will fetch the name, so it is taken out
    // again. Requests is locked inside Thread here; taking the two the other way round elsewhere
    // could deadlock.
    std::lock_guard requests(m_RequestsMutex);
    m_PendingRequests.erase(id);
    return false;
}

void CDialer::OnDialerRequest(WPARAM wParam, LPARAM lParam) {
    std::string name;
    {
        std::lock_guard lock(m_RequestsMutex);
        const auto found = m_PendingRequests.find(lParam);
        // A number without a name is ignored, so a message that did not come from PostRequest
        // starts nothing.
        if (found == m_PendingRequests.end()) {
            return;
        }
        name = std::move(found->second);
        m_PendingRequests.erase(found);
    }
    // The name has left the map by now, so a request with some other wParam is dropped without
    // leaving an entry behind.
    if (wParam == 1 || wParam == 0) {
        StartWorker(wParam == 1, std::move(name));
    }
}

void CDialer::StartWorker(bool dial, std::string name) {
    {
        // Counted before the thread exists. If the worker counted itself, WaitForWorkers could see
        // zero between its creation and its first step, and return too early.
        std::lock_guard lock(m_WorkersMutex);
        ++m_Workers;
    }
    std::thread([this, dial, name = std::move(name)] {
        try {
            // Looked up by name now: a profile removed meanwhile is not dialled, one removed during
            // the dial stays alive until it ends.
            if (const std::shared_ptr<CDialerProfile> profile = FindProfile(name)) {
                dial ? profile->Dial() : profile->HangUp();
            } else {
                Log(kLogDebug, texts::kUnknownRequestProfile, name.c_str());
            }
        } catch (...) {
            // A worker swallows what its dial throws.
        }
        // Notified with the mutex held: the waiter needs that mutex to return, so it cannot go on
        // to destroy the condition variable while notify_all is still using it.
        std::lock_guard lock(m_WorkersMutex);
        --m_Workers;
        m_WorkersEnded.notify_all();
    }).detach();
}

void CDialer::WaitForWorkers() {
    std::unique_lock lock(m_WorkersMutex);
    // The predicate covers a count that is already zero as well as spurious wake-ups. The wait
    // also ends when the time is up, whatever the count is then.
    m_WorkersEnded.wait_for(lock, kWorkerWait, [this] { return m_Workers == 0; });
}

void CDialer::OnTimer() {
    if (!m_RasLoaded.load()) {
        return;
    }
    // Starts a new exception count for OnLoopException. It stands before the interval test, so
    // ticks without an idle pass reset the count too.
    m_ExceptionsThisTick.store(0);
    ++m_Ticks;
    // The lower bound of 1 keeps the modulo below from dividing by zero. With an interval of 2,
    // every second tick goes on to the idle pass.
    const DWORD interval = std::max<DWORD>(GetSettings().m_TimerInterval, 1);
    if (m_Ticks % interval != 0) {
        return;
    }
    const std::uint64_t start = GetTickCount64();
    // Keeps a slow pass from being followed at once by the next: with an interval of 2, at least
    // 1000 ms must lie between the end of one and the start of another. The flag lets the first
    // pass through, as no end time exists yet. The product is formed in 64 bits, because a DWORD
    // would wrap from an interval of 8589935 on.
    if (m_IdlePassDone && start - m_LastIdlePassEnd < std::uint64_t{interval} * 500) {
        return;
    }
    for (const std::shared_ptr<CDialerProfile>& profile : ProfilesInOrder()) {
        profile->CheckIdle();
    }
    m_LastIdlePassEnd = GetTickCount64();
    m_IdlePassDone = true;
    if (m_LastIdlePassEnd - start > kSlowPassMs) {
        Log(kLogDebug, texts::kSlowTimer, static_cast<unsigned>(m_LastIdlePassEnd - start));
    }
}

// Allows kMaxExceptionsPerTick failures between two ticks and asks for a restart at the next one.
// With a limit of 3, the first three raise the count from 0 to 3, and the fourth finds 3 + 1 > 3.
// The count is then cleared, so the exception after that does not ask again.
void CDialer::OnLoopException() {
    const DWORD count = m_ExceptionsThisTick.load();
    Log(kLogDebug, texts::kLoopException, static_cast<unsigned>(count));
    if (count + 1 > kMaxExceptionsPerTick) {
        m_ExceptionsThisTick.store(0);
        Log(kLogDebug, "%s", texts::kTooManyExceptions);
        RequestRestart();
        return;
    }
    m_ExceptionsThisTick.store(count + 1);
}

// ---- Dial notifications ----

void CDialer::EnterDialingProfile(HRASCONN connection, std::shared_ptr<CDialerProfile> profile) {
    // The caller holds LockDialingProfiles().
    m_DialingProfiles[connection] = std::move(profile);
}

// From here on, RasDialNotifier logs a notification for this handle as unknown and drops it.
void CDialer::RemoveDialingProfile(HRASCONN connection) {
    std::lock_guard lock(m_DialingMutex);
    m_DialingProfiles.erase(connection);
}

void CDialer::RasDialNotifier(HRASCONN connection, RASCONNSTATE state, DWORD error) {
    std::shared_ptr<CDialerProfile> profile;
    {
        // The lock covers the lookup alone, so the profile's handler is free to call
        // RemoveDialingProfile, which takes the same mutex. The copied pointer keeps the profile
        // alive even if its entry goes meanwhile.
        std::lock_guard lock(m_DialingMutex);
        const auto found = m_DialingProfiles.find(connection);
        if (found != m_DialingProfiles.end()) {
            profile = found->second;
        }
    }
    if (!profile) {
        Log(kLogDebug, texts::kUnknownNotification, static_cast<unsigned>(connection));
        return;
    }
    ReportDialStatusToMonitor(state, error, profile->GetSettings().m_ProfileName);
    profile->OnDialNotification(connection, state, error);
}

// ---- Log ----

void CDialer::OpenLogFile() {
    // Stays null when logging is off or the file does not open, and storing null below lets go of
    // the former file. A failed open also turns m_LoggingEnabled off, so the settings show the
    // real state.
    std::shared_ptr<AppendFile> file;
    if (GetSettings().m_LoggingEnabled != 0) {
        file = OpenDayLogFile(texts::kDialerLogName);
        if (!file) {
            std::lock_guard lock(m_SettingsMutex);
            m_Settings.m_LoggingEnabled = 0;
        }
    }
    std::lock_guard lock(m_LogMutex);
    m_LogFile = std::move(file);
}

// A level other than normal or debug is dropped. While the engine's debug log is on, it takes the
// lines whatever m_LogOptions says; otherwise the level's bit must be set there and the dialer's
// own file gets them. This may take the Settings and Log mutexes, so call it with neither held.
void CDialer::Log(DWORD level, const char* format, ...) {
    const char* shape = level == kLogNormal  ? texts::kLogLineNormal
                        : level == kLogDebug ? texts::kLogLineDebug
                                             : nullptr;
    if (shape == nullptr) {
        return;
    }
    EngineContext& engine = TheEngineContext();
    std::shared_ptr<AppendFile> file;
    if (engine.IsDebugLogEnabled()) {
        file = engine.DebugLogFile();
    } else if ((GetSettings().m_LogOptions & level) != 0) {
        // The copied pointer keeps the file open for this line even if OpenLogFile replaces it
        // meanwhile.
        std::lock_guard lock(m_LogMutex);
        file = m_LogFile;
    }
    if (!file) {
        return;
    }
    std::string message;
    va_list args;
    va_start(args, format);
    FormatV(message, format, args);
    va_end(args);
    // The line gets its own end; one that the text brings would only show as "\n".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    // The finished message goes in as an argument of shape, not as a format, so a percent sign in
    // it is not interpreted a second time.
    CLogManager::Log(file, shape, LogTimeText(CurrentClock().WallTime()).c_str(),
                     EscapeLogField(message).c_str());
}

// ---- Settings ----

DialerSettings CDialer::GetSettings() const {
    // Returns a copy, so that a caller sees one consistent set and holds no lock while using it.
    std::lock_guard lock(m_SettingsMutex);
    return m_Settings;
}

void CDialer::SetSettings(const DialerSettings& settings) {
    std::lock_guard lock(m_SettingsMutex);
    m_Settings = settings;
}

std::vector<std::string> CDialer::GetLocalSites() const {
    std::lock_guard lock(m_SettingsMutex);
    return m_LocalSites;
}

void CDialer::SetLocalSites(std::vector<std::string> sites) {
    std::lock_guard lock(m_SettingsMutex);
    m_LocalSites = std::move(sites);
}

// ---- Registry and archive forms ----

std::shared_ptr<void> CDialer::HoldProfiles() {
    struct Held {
        std::unique_lock<std::recursive_mutex> profilesLock;
        std::vector<std::shared_ptr<CDialerProfile>> profiles;  // kept alive while locked
        std::vector<std::unique_lock<CDialerProfile>> profileLocks;
    };
    // The members of Held are destroyed in reverse order: first the profiles' own locks, then the
    // pointers that keep the profiles alive, then the Profiles lock. Any order that dropped the
    // pointers first could unlock a profile that no longer exists.
    auto held = std::make_shared<Held>();
    // A recursive mutex, so the thread that holds the result can still enter SaveToRegistry, which
    // locks it again. The same thread must release it.
    held->profilesLock = std::unique_lock(m_ProfilesLock);
    for (const auto& [name, profile] : m_Profiles) {
        held->profiles.push_back(profile);
        held->profileLocks.emplace_back(*profile);
    }
    return held;
}

void CDialer::SaveToRegistry(const std::string& key) {
    const std::string profilesKey = SubkeyOf(key, texts::kProfilesSubkey);
    {
        // One lock spans the clean-up and the writing, so both work from the same set of names.
        std::lock_guard lock(m_ProfilesLock);
        ConfigDeleteSubkeysExcept(profilesKey.c_str(),
                                  [this](const std::string& name) { return m_Profiles.count(name) != 0; });
        for (const auto& [name, profile] : m_Profiles) {
            // Names from the phonebook enter the map unchecked, so the test is made here: an entry
            // such as "Work/Home" stays in memory but gets no key.
            if (IsValidProfileName(name)) {
                profile->SaveToRegistry(profilesKey + "\\" + name);
            }
        }
    }
    const std::string sitesKey = SubkeyOf(key, texts::kLocalSitesSubkey);
    // The key is removed first, or a site dropped from the list would come back at the next load.
    // Each site is stored as a value's name; the 0 beside it carries nothing.
    ConfigDeleteKey(sitesKey.c_str());
    for (const std::string& site : GetLocalSites()) {
        ConfigSetDWORD(sitesKey.c_str(), site.c_str(), 0);
    }
    SaveSettings<S>(key.c_str(), GetSettings(), kSettingRows);
}

void CDialer::LoadFromRegistry(const std::string& key) {
    const std::string profilesKey = SubkeyOf(key, texts::kProfilesSubkey);
    for (const std::string& name : ConfigSubkeyNames(profilesKey.c_str())) {
        auto profile = std::make_shared<CDialerProfile>(*this, name);
        profile->LoadFromRegistry(profilesKey + "\\" + name);
        // The subkey names the profile; a key written without "Name" keeps that name.
        if (profile->GetName().empty()) {
            profile->SetName(name);
        }
        // Taken after the profile has been read, so that other threads do not wait for the
        // registry. A profile already held under this name is replaced; those without a subkey
        // stay.
        std::lock_guard lock(m_ProfilesLock);
        m_Profiles[name] = std::move(profile);
        PublishProfiles();
    }
    std::vector<std::string> sites;
    const std::string sitesKey = SubkeyOf(key, texts::kLocalSitesSubkey);
    // Without the key the list stays empty and still replaces the current sites.
    if (const ScopedKey sitesHandle(ConfigOpenSubKey(sitesKey.c_str())); sitesHandle.Get() != 0) {
        std::string name;
        DWORD type = 0;
        std::vector<BYTE> data;
        for (DWORD index = 0; RegEnumValue(sitesHandle.Get(), index, &name, &type, &data) == ERROR_SUCCESS;
             ++index) {
            sites.push_back(name);
        }
    }
    SetLocalSites(std::move(sites));
    DialerSettings settings = GetSettings();
    LoadSettings<S>(key.c_str(), settings, kSettingRows);
    SetSettings(settings);
    RasSetCommandTimeout(settings.m_RasdialTimeout);
}

// The order is the format: profiles, phonebook entries, local sites, settings. A change on the
// storing side needs the same change on the loading side. Loading reads the last three into locals
// before it stores them, so an archive that breaks off there leaves the current ones in place,
// though the profiles have been replaced by then.
void CDialer::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        {
            std::lock_guard lock(m_ProfilesLock);
            ar.WriteDWORD(static_cast<DWORD>(m_Profiles.size()));
            for (const auto& [name, profile] : m_Profiles) {
                ar.WriteString(name);
                profile->Serialize(ar);
            }
        }
        WriteTextList(ar, GetPhonebookEntries());
        WriteTextList(ar, GetLocalSites());
        DialerSettings settings = GetSettings();
        SerializeSettings<S>(ar, settings, kSettingRows);
        return;
    }
    LoadProfilesFromArchive(ar);
    std::vector<std::string> entries = ReadTextList(ar);
    std::vector<std::string> sites = ReadTextList(ar);
    DialerSettings settings = GetSettings();
    SerializeSettings<S>(ar, settings, kSettingRows);
    {
        std::lock_guard lock(m_PhonebookLock);
        m_PhonebookEntries = std::move(entries);
    }
    SetLocalSites(std::move(sites));
    SetSettings(settings);
}

// Builds the new map aside and swaps it in at the end, so an exception midway leaves the map as it
// was, though reused profiles read so far keep their new values. With profiles A and B and an
// archive of B and C, B is read into its existing object, C is created, and A is dropped and hung
// up.
void CDialer::LoadProfilesFromArchive(CArchive& ar) {
    std::vector<std::shared_ptr<CDialerProfile>> dropped;
    {
        std::lock_guard profiles(m_ProfilesLock);
        std::lock_guard phonebook(m_PhonebookLock);
        const DWORD count = ar.ReadDWORD();
        // A name and a profile's form take more than two bytes: a hostile count cannot make this spin.
        ar.CheckCount(count, 2);
        std::map<std::string, std::shared_ptr<CDialerProfile>> merged;
        for (DWORD index = 0; index < count; ++index) {
            const std::string name = ar.ReadString();
            if (!IsValidProfileName(name)) {
                throw CArchiveException(CArchiveException::Cause::BadFormat,
                                        "a dialer profile name that cannot be a key");
            }
            std::shared_ptr<CDialerProfile> profile = m_Profiles.count(name) != 0
                                                          ? m_Profiles[name]
                                                          : std::make_shared<CDialerProfile>(*this, name);
            profile->Serialize(ar);
            merged[name] = std::move(profile);
        }
        for (const auto& [name, profile] : m_Profiles) {
            if (merged.count(name) == 0) {
                dropped.push_back(profile);
            }
        }
        m_Profiles = std::move(merged);
        PublishProfiles();
    }
    // Hung up without the Profiles lock; a dial of a dropped profile keeps it alive until it ends.
    if (m_RasLoaded.load()) {
        for (const std::shared_ptr<CDialerProfile>& profile : dropped) {
            profile->HangUpIfConnected();
        }
    }
}

}  // namespace kelvane
