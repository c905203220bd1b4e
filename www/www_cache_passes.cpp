// The cache's passes: Purge removes the entries that the PurgeFilter matches and tells the
// administration clients when the cache is still over its limit; Verify drops the entries whose body
// file is gone. Each runs on a one-shot thread at the lowest priority; the busy mark, one atomic
// test-and-set, makes them exclusive, so that a second pass cannot remember the cleared CacheOptions
// and leave the cache off for good. Sessions neither store nor serve while a pass runs.

#include <filesystem>

#include "engine/engine_context.h"
#include "engine/engine_events.h"
#include "platform/idle_priority.h"
#include "www/www_cache.h"

namespace kelvane {

bool CWWWCache::RunPass(void (CWWWCache::*pass)()) {
    if (m_PassBusy.test_and_set()) {
        return false;
    }
    std::lock_guard threadLock(m_PassThreadMutex);
    // A finished pass has cleared the busy mark as its last step, so this wait is short.
    if (m_PassThread.joinable()) {
        m_PassThread.join();
    }
    m_PassThread = std::thread([this, pass] {
        LowerCurrentThreadToIdlePriority();
        (this->*pass)();
    });
    return true;
}

void CWWWCache::JoinPass() {
    std::lock_guard threadLock(m_PassThreadMutex);
    if (m_PassThread.joinable()) {
        m_PassThread.join();
    }
}

bool CWWWCache::StartPurge() {
    return RunPass(&CWWWCache::PurgeWhileBusy);
}

bool CWWWCache::StartVerify() {
    return RunPass(&CWWWCache::VerifyWhileBusy);
}

void CWWWCache::Purge() {
    if (!m_PassBusy.test_and_set()) {
        PurgeWhileBusy();
    }
}

void CWWWCache::Verify() {
    if (!m_PassBusy.test_and_set()) {
        VerifyWhileBusy();
    }
}

void CWWWCache::PurgeWhileBusy() {
    bool overLimit = false;
    {
        std::lock_guard lock(*this);
        const DWORD options = m_Settings.m_CacheOptions;
        ClearServing();
        std::vector<std::string> matched;
        for (const auto& [url, element] : GetElements()) {
            if (m_PurgeFilter.MatchesCacheEntry(static_cast<const CCacheEntry&>(*element))) {
                matched.push_back(url);
            }
        }
        for (const std::string& url : matched) {
            RemoveEntry(url, false);
        }
        SaveIndex();
        m_Settings.m_CacheOptions = options;
        overLimit = OverLimit();
        if (overLimit) {
            m_Settings.m_CacheOptions &= ~kCacheStoreResponses;
        }
    }
    if (overLimit) {
        TheEngineContext().Events().BroadcastEvent(kEventCacheOverLimit, "", "", "");
    }
    m_PassBusy.clear();
}

void CWWWCache::VerifyWhileBusy() {
    {
        std::lock_guard lock(*this);
        const DWORD options = m_Settings.m_CacheOptions;
        ClearServing();
        std::vector<std::string> missing;
        for (const auto& [url, element] : GetElements()) {
            std::error_code ignored;
            if (!std::filesystem::exists(BodyPath(static_cast<const CCacheEntry&>(*element).m_FileName),
                                         ignored)) {
                missing.push_back(url);
            }
        }
        for (const std::string& url : missing) {
            SetAt(url, nullptr);
        }
        SaveIndex();
        m_Settings.m_CacheOptions = options;
    }
    m_PassBusy.clear();
}

}  // namespace kelvane
