#pragma once
// CWWWCache: the gateway's one web cache, theWWWCache: a map from URL (host, ":port" unless 80, and
// path, no scheme) to CCacheEntry, the cache settings, the CacheFilter that chooses what is cached
// and the PurgeFilter that chooses what a purge removes.
//
// On disk, in CacheDirectory: "cache.idx", the entries' archive records back to back (no header, no
// count), and one body file per entry named by its 8-digit base-36 file name with ".kvc". A name read
// from the index that is not 8 of the 36 digits drops its record, so that no removal reaches a file
// outside CacheDirectory. SaveIndex writes a temporary file and renames it over "cache.idx"; a record
// cut short at the end of the index (an append cut by a crash) ends the index like its end.
//
// CacheOptions: bit 0 stores responses, bit 1 answers from stored copies. A damaged or unopenable
// index clears both for the run.
//
// Ownership: the map owns the entries it holds; an entry from CreateEntry is the caller's until
// AddEntry takes it. No caller keeps a pointer into the map past the map lock: FindCopy gives a copy.
//
// Threads: every operation may be called from any thread. The map lock guards the map, the settings
// and the totals; the index mutex guards the index file and is always taken after the map lock.
// Purge and Verify run on one-shot threads at the lowest priority (www_cache_passes.cpp); one pass at a
// time, a request for a second one while one runs is dropped; Close waits for a running pass.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lockable_map.h"
#include "foundation/settings_table.h"
#include "policy/request_filter_collection.h"
#include "www/www_cache_entry.h"

namespace kelvane {

class RightsSession;

struct WWWCacheSettings {
    std::string m_CacheDirectory = "cache";
    // Both 0 until the configuration is loaded.
    DWORD m_CacheOptions = 0;
    DWORD m_SpecifyWhatToCache = 0;
    DWORD m_LimitCacheSize = 0;
    DWORD m_MaxSize = 50;
    DWORD m_AutoPurge = 1;
    DWORD m_DaysBeforeCheckVolatile = 2;
    DWORD m_DaysBeforeCheckNonVolatile = 60;
};

// CacheOptions bits.
inline constexpr DWORD kCacheStoreResponses = 1;
inline constexpr DWORD kCacheServeCopies = 2;

// The base-36 name after `name` (8 digits); "00000000" follows "ZZZZZZZZ", and "ZZZZZZZZ" itself is
// never given.
std::string NextCacheFileName(const std::string& name);
// Whether `name` is 8 of the digits 0-9, A-Z.
bool IsCacheFileName(const std::string& name);

class CWWWCache : public CLockableMap {
    KELVANE_DECLARE_DYNCREATE(CWWWCache)

  public:
    static constexpr double kBytesPerMegabyte = 1048576.0;

    CWWWCache();
    ~CWWWCache() override;

    // The "Cache" key: the settings and its CacheFilter and PurgeFilter subkeys.
    void SaveToRegistry();
    void LoadFromRegistry();
    // The administration form: the settings, the two totals, the CacheFilter and the PurgeFilter.
    void Serialize(CArchive& ar) override;
    // Loads the administration form from `payload` (which has parsed whole) under the map lock, keeping
    // the totals: a client only echoes what it was sent, and stale totals would misjudge the limit.
    void LoadAdministrationForm(const std::vector<BYTE>& payload);

    WWWCacheSettings GetSettings() const;
    void SetSettings(const WWWCacheSettings& settings);
    DWORD GetCacheOptions() const;
    CacheTotals GetTotals() const;
    std::string GetLastFileName() const;
    CRequestFilterCollection& CacheFilter() { return m_CacheFilter; }
    CRequestFilterCollection& PurgeFilter() { return m_PurgeFilter; }

    // Reads the index at engine start; the cache is off (CacheOptions bits 0 and 1 cleared) when it
    // cannot be opened or is damaged. False in those cases.
    bool LoadIndex();
    // Rewrites the index from the map and recomputes both totals.
    void SaveIndex();
    // At engine stop: waits for a running pass, saves the index and deletes every entry.
    void Close();

    // A new entry for `url` with the next file name; an entry already held for `url` is taken out of
    // the map, its body file deleted, and given back renamed (keeping its hits and type).
    std::unique_ptr<CCacheEntry> CreateEntry(const std::string& url);
    // Puts a finished entry into the map and the index; an entry still held for its URL (a second
    // session fetching it) is replaced and its body file deleted. Over the size limit the entry is
    // removed again, and a purge starts (AutoPurge) or storing stops.
    void AddEntry(std::unique_ptr<CCacheEntry> entry);
    // Drops the entry of `url` and its body file; with `recheck`, storing comes back on once the cache
    // is below its limit (and serving is off). The index is not rewritten.
    void RemoveEntry(const std::string& url, bool recheck);
    // RemoveEntry with recheck, after a leading "http://" in any case.
    void RemoveByURL(std::string url);
    bool Exists(const std::string& url) const;
    // A copy of the entry of `url`, taken under the map lock.
    std::optional<CCacheEntry> FindCopy(const std::string& url) const;
    // Counts one hit on the entry of `url` and makes now its last access; false when none is held.
    bool RecordHit(const std::string& url);
    // Makes now the last access of the entry of `url`.
    void Touch(const std::string& url);

    // A GET over HTTP without Authorization that the CacheFilter admits when SpecifyWhatToCache is set.
    bool IsCacheable(RightsSession& session, const std::string& protocol, const std::string& method,
                     const std::string& authorization) const;
    DWORD GetDaysBeforeCheck(bool isVolatile) const;

    // The path of the body file `fileName`.
    std::string BodyPath(const std::string& fileName) const;

    // The passes (www_cache_passes.cpp). Start* run the pass on a thread of its own unless one runs.
    bool StartPurge();
    bool StartVerify();
    void Purge();
    void Verify();

  private:
    std::string IndexPath() const;
    // Callers hold the map lock.
    std::unique_ptr<CCacheEntry> TakeEntry(const std::string& url);
    void ForgetEntry(const CCacheEntry& entry);
    void ClearServing();
    // False when the index is damaged (a read error other than its end).
    bool ReadIndexRecords(std::vector<BYTE> bytes);
    bool AppendIndexRecord(CCacheEntry& entry);
    bool OverLimit() const;
    // Runs `pass` on a new thread unless a pass runs; the caller holds nothing the pass needs.
    bool RunPass(void (CWWWCache::*pass)());
    void JoinPass();
    void PurgeWhileBusy();
    void VerifyWhileBusy();

    WWWCacheSettings m_Settings;
    CRequestFilterCollection m_CacheFilter;
    // Kept beside the other two; nothing loads, saves or tests it.
    CRequestFilterCollection m_SpareFilter;
    CRequestFilterCollection m_PurgeFilter;
    CacheTotals m_Totals;
    std::atomic_flag m_PassBusy;
    std::string m_LastFileName = "00000000";
    bool m_IndexOpen = false;
    std::mutex m_IndexMutex;
    std::mutex m_PassThreadMutex;
    std::thread m_PassThread;
};

extern CWWWCache theWWWCache;

}  // namespace kelvane
