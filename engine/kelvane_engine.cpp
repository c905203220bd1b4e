/*
 * Brings the gateway up, runs its engine thread and takes it down in a fixed order of steps. Start
 * prepares the configuration and makes the thread, InitInstance takes the start-up steps, Run
 * dispatches the timer and dialer-restart messages, and Stop takes the closing steps before it
 * posts the quit message. Steps taken through TakeEach tolerate a failure, while one that throws
 * in Start ends the start. The started mutex ties start, saves and stop together.
 */
#include "engine/kelvane_engine.h"

#include "engine/engine_texts.h"
#include "engine/product_version.h"
#include "engine/service.h"
#include "engine/service_manager.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/process.h"

namespace kelvane {

CKelvaneEngine theEngine;

namespace texts = engine_texts;

CKelvaneEngine::CKelvaneEngine(std::unique_ptr<EngineSteps> steps)
    : m_Steps(steps ? std::move(steps) : std::make_unique<EngineSteps>()) {
    m_Steps->Bind(*this);
    SetLinkAccountDirectory(&m_LinkAccounts);
    OnThreadMessage(WM_TIMER, [this](WPARAM timerId, LPARAM) { OnTimer(timerId); });
    OnThreadMessage(WM_RESTART_DIALER, [this](WPARAM, LPARAM) { OnRestartDialer(); });
}

CKelvaneEngine::~CKelvaneEngine() {
    SetLinkAccountDirectory(nullptr);
    // Another context may have been installed since, and it must stay; only a pointer to this
    // engine's own member is withdrawn.
    if (&TheEngineContext() == &m_Framework) {
        SetEngineContext(nullptr);
    }
}

template <typename Step>
void CKelvaneEngine::Guarded(Step step) {
    try {
        step();
    } catch (...) {
        // A piece that cannot start or stop is left out; the others go on.
    }
}

void CKelvaneEngine::TakeEach(std::initializer_list<EngineStep> steps) {
    for (const EngineStep step : steps) {
        // Each step has its own guard: when the second of three throws, the third is still taken.
        Guarded([&] { m_Steps->Take(step); });
    }
}

bool CKelvaneEngine::RemoveAccount(const std::string& name) {
    if (!m_UserDatabase.RemoveAccount(name)) {
        return false;
    }
    if (m_Locations.RemoveForUser(name) > 0) {
        m_Locations.SaveToRegistry(kLocationsKey);
    }
    bool assumed = false;
    {
        std::lock_guard lock(m_Assumptions);
        // The match is on the user name, the entry's value, so several computers assumed to be the
        // same user all lose their entries. The lock ends with this block, before the save.
        assumed = std::erase_if(m_Assumptions.GetElements(),
                                [&name](const auto& entry) { return entry.second == name; }) > 0;
    }
    if (assumed) {
        SaveAssumptions();
    }
    RemoveFromRights(name);
    return true;
}

void CKelvaneEngine::RemoveFromRights(const std::string& name) {
    if (m_Rights.RemoveRecipientsFor(name)) {
        m_Rights.SaveToRegistry();
    }
    CServiceManager& services = m_Framework.Services();
    std::lock_guard lock(services);
    for (auto& [key, element] : services.GetElements()) {
        auto* service = dynamic_cast<CService*>(element.get());
        if (service == nullptr) {
            continue;
        }
        bool removed = false;
        for (CRight* right :
             {&service->m_AccessRights, &service->m_StartStopRights, &service->m_EditRights}) {
            // The call stands before the || on purpose. With the operands swapped, a hit in the
            // access rights would short-circuit the other two lists and leave the name in them.
            removed = right->RemoveRecipientsFor(name) || removed;
        }
        if (removed) {
            service->Save(service->RegistryKey());
        }
    }
}

bool CKelvaneEngine::Start() {
    SetEngineContext(&m_Framework);
    try {
        m_Steps->Take(EngineStep::CreateLanguageResources);
    } catch (...) {
        return false;
    }
    try {
        // Decided before anything is written under the current root. Only a missing current key
        // together with an existing older one leads to the copy.
        const bool migrate = !KeyExists(HKEY_LOCAL_MACHINE, texts::kCurrentSettingsKey) &&
                             KeyExists(HKEY_LOCAL_MACHINE, texts::kOlderRootKey);
        if (migrate) {
            // The root names steer both load and save: the settings are read under the older
            // product, then the names are switched and the same data is written under the current
            // one.
            ConfigSetRootNames(texts::kCompany, texts::kOlderProduct);
            m_Steps->Take(EngineStep::LoadConfiguration);
            ConfigSetRootNames(texts::kCompany, texts::kProduct);
            // The scheduler's events are one of the save's groups.
            SaveConfiguration();
        }
        // Names the root for the path without a copy, where it has not been set yet.
        ConfigSetRootNames(texts::kCompany, texts::kProduct);
        ConfigSetDWORD(texts::kSettings, texts::kVersion, kSettingsVersion);
        // After a copy the configuration is already in memory, so it is loaded just once on either
        // path.
        if (!migrate) {
            m_Steps->Take(EngineStep::LoadConfiguration);
        }
        // True means that the thread was made, not that InitInstance has finished; IsRunning tells
        // that the started mutex exists.
        return CreateThread();
    } catch (...) {
        ReportLoadFailure(std::current_exception());
        return false;
    }
}

bool CKelvaneEngine::InitInstance() {
    TakeEach({EngineStep::InitialiseMibAgent, EngineStep::ReadOperatingSystemVersion, EngineStep::LoadIcmp,
              EngineStep::CreateSocketEventWindow, EngineStep::CreateBuiltInAccounts,
              EngineStep::StartLogWriter});
    m_Steps->Sleep(1000);
    TakeEach({EngineStep::OpenHistoryTable, EngineStep::CreateSchedulerThread, EngineStep::LoadCacheIndex,
              EngineStep::StartDialer, EngineStep::BuildInterfaceTable, EngineStep::OpenLogFiles,
              EngineStep::EnsureDefaultRights, EngineStep::CreateSystemServices});
    ConfigDeleteKey(texts::kSetup);
    TakeEach({EngineStep::StartServices, EngineStep::StartDialerMonitor});
    {
        std::lock_guard lock(m_StateMutex);
        // Published before the ready event is set, so whoever wakes on the event already finds the
        // mutex.
        m_StartedMutex = CreateNamedMutex(texts::kStartedMutex);
    }
    CreateNamedEvent(texts::kReadyEvent, false, false)->Set();
    m_TimerId = SetTimer(kTimerId, static_cast<UINT>(EngineTimerRules::kTimerPeriodMs));
    return true;
}

int CKelvaneEngine::Run() {
    MSG msg;
    for (;;) {
        if (!GetMessage(&msg)) {
            // A quit message ends the loop only after Stop has set the flag; a stray one is logged
            // and the loop goes on.
            if (m_StopRequested) {
                return ExitInstance();
            }
            Guarded([&] { m_Steps->DialerLog(2, texts::kQuitIgnored); });
            MSG next;
            PeekMessage(&next, PM_NOREMOVE);
            continue;
        }
        try {
            DispatchThreadMessage(msg);
        } catch (...) {
            // One failed message must not end the engine thread.
        }
    }
}

int CKelvaneEngine::ExitInstance() {
    TakeEach({EngineStep::FreeIcmp});
    return 0;
}

void CKelvaneEngine::OnTimer(UINT_PTR timerId) {
    try {
        // The test for 0 is needed because Stop sets m_TimerId to 0, and an id of 0 would then
        // match it.
        if (timerId == 0 || timerId != m_TimerId) {
            return;
        }
        const std::uint64_t start = GetTickCount64();
        if (!m_TimerRules.ShouldRun(start)) {
            return;
        }
        m_Steps->Take(EngineStep::TickMachines);
        const EngineTimerRules::Work work = m_TimerRules.CountTick();
        if (work.sweepLeases) {
            m_Steps->Take(EngineStep::SweepLeases);
            m_Steps->Take(EngineStep::StartDnsCachePurge);
        }
        if (work.saveUserCounters) {
            m_Steps->Take(EngineStep::SaveUserCounters);
        }
        std::uint64_t elapsed = 0;
        if (m_TimerRules.EndRun(start, GetTickCount64(), &elapsed)) {
            std::string line;
            FormatString(line, texts::kSlowTimer, static_cast<unsigned>(elapsed));
            m_Steps->DialerLog(2, line);
        }
    } catch (...) {
        // The timer never lets an exception out.
    }
}

// Runs on the engine thread, so the pause also holds back timer messages. Both steps share one try
// block, unlike in TakeEach: when the stop throws, the start is not attempted.
void CKelvaneEngine::OnRestartDialer() {
    try {
        m_Steps->Take(EngineStep::StopDialer);
        m_Steps->Sleep(3000);
        m_Steps->Take(EngineStep::StartDialer);
    } catch (...) {
        // A dialer that cannot restart stays stopped; the engine goes on.
    }
}

void CKelvaneEngine::Stop(bool exitProcess) {
    // Set before the wait below, so that saves can see the stop while this thread is still waiting
    // for the mutex.
    m_StopBegun = true;
    if (auto started = StartedMutex()) {
        // Kept for good: a save under way finishes first, and every later save is skipped.
        started->Wait(INFINITE);
    }
    // The timer belongs to the engine thread. From another thread, clearing the id is what stops it:
    // every later tick counts as a foreign timer's and is ignored until the thread ends.
    if (const UINT_PTR timer = m_TimerId.exchange(0); timer != 0 && GetCurrentThreadId() == ThreadId()) {
        KillTimer(timer);
    }
    TakeEach({EngineStep::EndServiceSessions, EngineStep::ShutDownServices, EngineStep::ShutDownDialerMonitor,
              EngineStep::DeleteMachines});
    // The pauses of 500, 500 and 3000 ms add up to the 4 seconds that a caller must at least
    // expect to block.
    m_Steps->Sleep(500);
    TakeEach({EngineStep::StopScheduler, EngineStep::CloseCache, EngineStep::StopDialer});
    m_Steps->Sleep(500);
    // Accounts go only after DeleteMachines in the first group, because machines still use them
    // while they are being deleted.
    TakeEach({EngineStep::DeleteAccounts, EngineStep::DeleteLocations, EngineStep::ClearSubscribers,
              EngineStep::StopLogWriter});
    m_Steps->Sleep(3000);
    TakeEach({EngineStep::DeleteLeases, EngineStep::DeleteLanguageResources});
    // The flag must be set before the message is posted, otherwise Run could take the quit for a
    // stray one and keep looping.
    m_StopRequested = true;
    PostThreadMessage(WM_QUIT, 0, 0);
    if (exitProcess) {
        ExitProcess(0);
    }
}

void CKelvaneEngine::CreateLanguageResources() {
    std::lock_guard lock(m_StateMutex);
    if (m_Language == nullptr) {
        m_Language = std::make_unique<CLanguageResources>(nullptr);
    }
}

void CKelvaneEngine::DeleteLanguageResources() {
    std::lock_guard lock(m_StateMutex);
    m_Language.reset();
}

std::string CKelvaneEngine::GetLanguage() const {
    std::lock_guard lock(m_StateMutex);
    // The text is copied out under the lock, so it stays valid after DeleteLanguageResources.
    return m_Language != nullptr ? m_Language->GetLanguage() : std::string();
}

ConsumerOptions CKelvaneEngine::GetConsumerOptions() const {
    std::lock_guard lock(m_OptionsMutex);
    return m_ConsumerOptions;
}

void CKelvaneEngine::SetConsumerOptions(const ConsumerOptions& options) {
    std::lock_guard lock(m_OptionsMutex);
    m_ConsumerOptions = options;
}

bool CKelvaneEngine::IsDebugLogEnabled() const {
    std::lock_guard lock(m_OptionsMutex);
    return m_ConsumerOptions.m_EnableDebugLogging != 0;
}

void CKelvaneEngine::OpenDebugLog() {
    // The state lock for the whole reopening, so that two reopenings never cross.
    std::lock_guard lock(m_StateMutex);
    // Drops only the engine's reference; a caller still holding the pointer from DebugLogFile
    // keeps the old file open until it lets go.
    m_DebugLogFile.reset();
    if (!IsDebugLogEnabled()) {
        return;
    }
    m_DebugLogFile = AppendFile::Open(texts::kDebugLogFile);
    if (!m_DebugLogFile) {
        // IsDebugLogEnabled has released this mutex by now. It must not be called inside this
        // block, since std::mutex cannot be locked twice by one thread.
        std::lock_guard options(m_OptionsMutex);
        m_ConsumerOptions.m_EnableDebugLogging = 0;
    }
}

std::shared_ptr<AppendFile> CKelvaneEngine::DebugLogFile() const {
    std::lock_guard lock(m_StateMutex);
    return m_DebugLogFile;
}

std::shared_ptr<NamedMutex> CKelvaneEngine::StartedMutex() const {
    std::lock_guard lock(m_StateMutex);
    return m_StartedMutex;
}

}  // namespace kelvane
