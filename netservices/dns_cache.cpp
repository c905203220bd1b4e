#include "netservices/dns_cache.h"

#include "foundation/settings_table.h"
#include "netservices/netservices_texts.h"
#include "platform/clock.h"
#include "platform/thread_pool.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CDNSCache, CObject, 1)

namespace texts = netservices_texts;

namespace {

// The settings in registry order, with their archive positions.
constexpr SettingRow<DNSCacheSettings> kSettingRows[] = {
    DwordSetting(texts::kDNSCacheEnabledValue, &DNSCacheSettings::m_Enabled, 1, 0),
};

}  // namespace

CDNSCache theDNSCache;

namespace {

// Every look-up and reverse look-up of the process goes through the one cache from the start.
[[maybe_unused]] const bool installedInSocketLayer = (SetSocketNameCache(&theDNSCache), true);

}  // namespace

CDNSCache::~CDNSCache() {
    if (&CurrentSocketNameCache() == this) {
        SetSocketNameCache(nullptr);
    }
    WaitForPurge();
}

void CDNSCache::Serialize(CArchive& ar) {
    std::lock_guard lock(m_Mutex);
    SerializeSettings<DNSCacheSettings>(ar, m_Settings, kSettingRows);
}

void CDNSCache::SaveToRegistry() {
    std::lock_guard lock(m_Mutex);
    SaveSettings<DNSCacheSettings>(texts::kSettingsKey, m_Settings, kSettingRows);
}

void CDNSCache::LoadFromRegistry() {
    std::lock_guard lock(m_Mutex);
    LoadSettings<DNSCacheSettings>(texts::kSettingsKey, m_Settings, kSettingRows);
}

bool CDNSCache::IsEnabled() const {
    std::lock_guard lock(m_Mutex);
    return m_Settings.m_Enabled != 0;
}

void CDNSCache::SetEnabled(bool enabled) {
    std::lock_guard lock(m_Mutex);
    m_Settings.m_Enabled = enabled ? 1 : 0;
}

std::size_t CDNSCache::Size() const {
    std::lock_guard lock(m_Mutex);
    return m_ByAddress.size();
}

void CDNSCache::Add(const std::string& name, DWORD address) {
    Store(name, address, true);
}

void CDNSCache::AddReverseName(const std::string& name, DWORD address) {
    Store(name, address, false);
}

void CDNSCache::Store(const std::string& name, DWORD address, bool byName) {
    const std::uint64_t expiry = GetTickCount64() + kLifetimeMs;
    std::lock_guard lock(m_Mutex);
    if (m_Settings.m_Enabled == 0) {
        return;
    }
    if (auto held = m_ByAddress.find(address); held != m_ByAddress.end()) {
        held->second.m_Expiry = expiry;
        return;
    }
    m_ByAddress.emplace(address, Entry{name, expiry});
    if (byName) {
        m_ByName.insert_or_assign(name, address);
    }
}

bool CDNSCache::LookupName(DWORD address, std::string& name) {
    std::lock_guard lock(m_Mutex);
    if (m_Settings.m_Enabled == 0) {
        return false;
    }
    const auto held = m_ByAddress.find(address);
    if (held == m_ByAddress.end()) {
        return false;
    }
    name = held->second.m_Name;
    return true;
}

bool CDNSCache::LookupAddress(const std::string& name, DWORD& address) {
    std::lock_guard lock(m_Mutex);
    if (m_Settings.m_Enabled == 0) {
        return false;
    }
    const auto held = m_ByName.find(name);
    if (held == m_ByName.end()) {
        return false;
    }
    address = held->second;
    return true;
}

void CDNSCache::StartPurge() {
    if (!IsEnabled()) {
        return;
    }
    std::lock_guard purgeLock(m_PurgeMutex);
    if (m_PurgeRunning) {
        return;
    }
    m_PurgeRunning = true;
    try {
        // A pool thread: one that waits already costs no new system thread.
        ThreadPool::Instance()->Run([this] {
            try {
                Purge();
            } catch (...) {
                // The walk ends early; the next purge goes on from what is left.
            }
            // Under the lock: once it is released, the cache may go.
            std::lock_guard endLock(m_PurgeMutex);
            m_PurgeRunning = false;
            m_PurgeEnded.notify_all();
        });
    } catch (...) {
        m_PurgeRunning = false;  // no thread: the next tick tries again
    }
}

void CDNSCache::Purge() {
    std::lock_guard lock(m_Mutex);
    const std::uint64_t now = GetTickCount64();
    for (auto entry = m_ByAddress.begin(); entry != m_ByAddress.end();) {
        if (entry->second.m_Expiry > now) {
            ++entry;
            continue;
        }
        // A name that was given to a newer entry since leads there, and keeps doing so.
        if (auto named = m_ByName.find(entry->second.m_Name);
            named != m_ByName.end() && named->second == entry->first) {
            m_ByName.erase(named);
        }
        entry = m_ByAddress.erase(entry);
    }
}

void CDNSCache::WaitForPurge() {
    std::unique_lock purgeLock(m_PurgeMutex);
    m_PurgeEnded.wait(purgeLock, [this] { return !m_PurgeRunning; });
}

}  // namespace kelvane
