#pragma once
// CDNSCache: the gateway's one cache of host names and IPv4 addresses, theDNSCache. Every name the
// gateway learns (its own look-ups, the DNS service's answers, reverse look-ups of clients) is kept
// for one hour, so that later resolutions and reverse look-ups need no query. It is the socket
// layer's name cache (foundation/socket_name_services.h) once installed.
//
// Entries: an address has at most one entry, which keeps the name it was first added with; a name
// leads to the entry it was last added with (names compare exactly). A name learnt by a reverse
// look-up answers LookupName only: it never leads a LookupAddress to the client that chose it.
// Look-ups do not test the expiry; an entry answers until a purge removes it. Expiry is measured on
// the engine's monotonic clock (platform/clock.h).
//
// Settings: "DNSCacheEnabled" under "Settings" (default 1); while 0 the cache neither stores, nor
// answers, nor purges; what it holds stays. Archive form: Enabled, one 32-bit value.
//
// Threads: every operation may be called from any thread; one lock guards both maps. StartPurge
// runs the purge on a thread of its own, at most one at a time; the destructor waits for it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/object.h"
#include "foundation/socket_name_services.h"
#include "platform/win_types.h"

namespace kelvane {

struct DNSCacheSettings {
    DWORD m_Enabled = 1;
};

class CDNSCache : public CObject, public SocketNameCache {
    KELVANE_DECLARE_DYNCREATE(CDNSCache)

  public:
    // How long an entry lives after its latest refresh.
    static constexpr std::uint64_t kLifetimeMs = 3600000;

    CDNSCache() = default;
    // Waits for a running purge.
    ~CDNSCache() override;
    CDNSCache(const CDNSCache&) = delete;
    CDNSCache& operator=(const CDNSCache&) = delete;

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry();
    virtual void LoadFromRegistry();

    // Stores the pair, or refreshes the entry the address has (keeping its name); nothing while
    // disabled.
    void Add(const std::string& name, DWORD address) override;
    // As Add, for the name a reverse look-up found: it answers LookupName only.
    void AddReverseName(const std::string& name, DWORD address) override;
    // False while disabled or when nothing is cached.
    bool LookupName(DWORD address, std::string& name) override;
    bool LookupAddress(const std::string& name, DWORD& address) override;

    // Starts the purge on a thread of the process's pool unless one runs or the cache is disabled.
    void StartPurge();
    // Removes every entry whose expiry has come, in the calling thread.
    void Purge();
    // Waits until no purge runs (for the engine's stop and for tests).
    void WaitForPurge();

    bool IsEnabled() const;
    void SetEnabled(bool enabled);
    // Entries held (for tests and the administration view).
    std::size_t Size() const;

  private:
    struct Entry {
        std::string m_Name;
        std::uint64_t m_Expiry = 0;
    };

    void Store(const std::string& name, DWORD address, bool byName);

    mutable std::mutex m_Mutex;
    DNSCacheSettings m_Settings;
    // Owns the entries, keyed by the address (host order).
    std::unordered_map<DWORD, Entry> m_ByAddress;
    // Each name to the address of the entry it was last added with.
    std::unordered_map<std::string, DWORD> m_ByName;

    std::mutex m_PurgeMutex;
    std::condition_variable m_PurgeEnded;
    bool m_PurgeRunning = false;  // under m_PurgeMutex
};

// The process's one cache. Installed as the socket layer's name cache before the program's main work
// starts; it leaves the socket layer again when it goes at the process's end.
extern CDNSCache theDNSCache;

}  // namespace kelvane
