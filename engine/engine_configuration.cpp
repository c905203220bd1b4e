// The engine's configuration as a whole: its own "Settings" values, the first-run switch, the save
// as one registry transaction and the reload.

#include <mutex>
#include <stdexcept>
#include <vector>

#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/kelvane_engine_service.h"
#include "engine/service_manager.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "policy/group.h"
#include "policy/right.h"

namespace kelvane {

namespace texts = engine_texts;

void CKelvaneEngine::ReadInstallProxies() {
    m_InstallProxies = ConfigGetDWORD(texts::kSetup, texts::kInstallProxies, 0) != 0;
    // Cleared only where it was set: a reload after the engine removed "Setup" must not make the key
    // again.
    if (m_InstallProxies) {
        ConfigSetDWORD(texts::kSetup, texts::kInstallProxies, 0);
    }
}

void CKelvaneEngine::LoadEngineSettings() {
    m_DownstreamSOCKSConnectTimeout = ConfigGetDWORD(texts::kSettings, texts::kDownstreamSOCKSConnectTimeout,
                                                     kDefaultDownstreamSOCKSConnectTimeout);
    m_AutoSaveChanges = ConfigGetDWORD(texts::kSettings, texts::kAutoSaveChanges, 0) != 0;
}

void CKelvaneEngine::SaveEngineSettings() {
    ConfigSetDWORD(texts::kSettings, texts::kAutoSaveChanges, m_AutoSaveChanges ? 1 : 0);
    ConfigSetDWORD(texts::kSettings, texts::kDownstreamSOCKSConnectTimeout, m_DownstreamSOCKSConnectTimeout);
}

ConfigurationSave CKelvaneEngine::SaveConfiguration() {
    const std::shared_ptr<NamedMutex> started = StartedMutex();
    if (started == nullptr) {
        // Before the engine thread exists (the migration at start) nothing else saves.
        return SaveOnce();
    }
    if (!started->Wait(0)) {
        if (m_StopBegun) {
            return ConfigurationSave::kSkipped;
        }
        // The holder looks at the request after it has released the mutex; a holder that took the
        // mutex after this request saves everything that came before it anyway.
        m_SaveAgain = true;
        if (!started->Wait(0)) {
            return ConfigurationSave::kSkipped;
        }
    }
    for (;;) {
        m_SaveAgain = false;
        const ConfigurationSave result = SaveOnce();
        started->Release();
        if (!m_SaveAgain || m_StopBegun || !started->Wait(0)) {
            return result;
        }
    }
}

ConfigurationSave CKelvaneEngine::SaveOnce() {
    bool saved = false;
    try {
        // The objects that write the registry under their own locks on other paths are locked before
        // the transaction, in the engine's lock order, so that no writer holding one of them waits
        // for the transaction while the save waits for it.
        std::lock_guard services(m_Framework.Services());
        const std::vector<std::shared_ptr<void>> registered = m_Steps->TakeConfigurationLocks();
        std::lock_guard locations(m_Locations);
        std::lock_guard assumptions(m_Assumptions);
        // Each right's save locks its recipients before its own transaction.
        std::vector<std::unique_lock<CRecipientList>> recipients;
        for (DWORD type = 0; type <= kRightScheduler; ++type) {
            if (CRight* right = m_Rights.GetRight(type); right != nullptr) {
                recipients.emplace_back(right->m_Recipients);
            }
        }
        std::lock_guard accounts(m_UserDatabase);
        // The groups too: the account database's save locks them, and adding an account writes its
        // group's registry form under the group's lock.
        const auto groups = m_UserDatabase.LockGroups();
        RegistryTransaction transaction;
        m_Steps->Take(EngineStep::SaveConfiguration);
        saved = transaction.Commit();
    } catch (...) {
        // The transaction has rolled back: the registry holds the configuration of the last save.
    }
    if (!saved) {
        m_Framework.Events().BroadcastAlert(texts::kInternalErrorCaption, texts::kSaveFailedText);
        return ConfigurationSave::kFailed;
    }
    return ConfigurationSave::kSaved;
}

void CKelvaneEngine::ReloadConfiguration() {
    m_Steps->Take(EngineStep::LoadConfiguration);
}

void CKelvaneEngine::ReportLoadFailure(std::exception_ptr failure) {
    std::string reason = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    std::string line;
    FormatString(line, texts::kLoadFailedEvent, reason.c_str());
    const EventSourceHandle source = RegisterEventSource(kEngineServiceName);
    ReportEvent(source, EVENTLOG_ERROR_TYPE, line);
    DeregisterEventSource(source);
}

}  // namespace kelvane
