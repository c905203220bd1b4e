/*
 * Keeps cached responses as map entries, each with a body file, beside an index that works as a
 * log. LoadIndex replays the index into the map; after that a caller gets an entry from
 * CreateEntry, fills it and hands it to AddEntry, which appends a record and updates the totals.
 * Removals change the map, the totals and the body files, and their records stay until SaveIndex
 * rewrites the index from the map. Methods call one another with the map lock held, so that lock
 * has to be recursive; m_IndexMutex is not, and must be released before SaveIndex is called.
 */
#include "www/www_cache.h"

#include <strings.h>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "foundation/archive.h"
#include "foundation/archive_exception.h"
#include "policy/rights_session.h"
#include "www/www_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CWWWCache, CLockableMap, 1)

CWWWCache theWWWCache;

namespace {

namespace texts = www_texts::cache;

// The digits stand in ascending character order, so comparing two 8-digit names as strings also
// compares them as numbers; ReadIndexRecords relies on this to find the highest name.
constexpr std::string_view kFileNameDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kFileNameLength = 8;
constexpr const char* kFirstFileName = "00000000";
constexpr const char* kUnusedFileName = "ZZZZZZZZ";

using S = WWWCacheSettings;
// Registry order; the archive positions are those of the administration form.
constexpr std::array<SettingRow<S>, 8> kCacheSettingRows{
    TextSetting<S>(texts::kCacheDirectory, &S::m_CacheDirectory, "cache", 0),
    DwordSetting<S>(texts::kCacheOptions, &S::m_CacheOptions, 3, 1),
    DwordSetting<S>(texts::kSpecifyWhatToCache, &S::m_SpecifyWhatToCache, 0, 3),
    DwordSetting<S>(texts::kLimitCacheSize, &S::m_LimitCacheSize, 1, 2),
    DwordSetting<S>(texts::kMaxSize, &S::m_MaxSize, 50, 4),
    DwordSetting<S>(texts::kAutoPurge, &S::m_AutoPurge, 1, 5),
    DwordSetting<S>(texts::kDaysBeforeCheckVolatile, &S::m_DaysBeforeCheckVolatile, 2, 6),
    DwordSetting<S>(texts::kDaysBeforeCheckNonVolatile, &S::m_DaysBeforeCheckNonVolatile, 60, 7),
};

std::string SubkeyOfCache(const char* name) {
    return std::string(texts::kCacheKey) + "\\" + name;
}

// A file that is already gone is no error for remove, and other failures are dropped: the entry is
// forgotten either way.
void DeleteFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Replaces the contents of `bytes`. An empty file is a success with no bytes, which is how a newly
// created index reads.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

// Adds one from the right with a carry: "0000000Z" becomes "00000010". "ZZZZZZZY" would become the
// unused name and so gives "00000000".
std::string NextCacheFileName(const std::string& name) {
    std::string next = name;
    for (auto position = next.rbegin(); position != next.rend(); ++position) {
        const std::size_t digit = kFileNameDigits.find(*position);
        if (digit + 1 < kFileNameDigits.size()) {
            *position = kFileNameDigits[digit + 1];
            break;
        }
        *position = kFileNameDigits.front();
    }
    return next == kUnusedFileName ? std::string(kFirstFileName) : next;
}

bool IsCacheFileName(const std::string& name) {
    return name.size() == kFileNameLength && name.find_first_not_of(kFileNameDigits) == std::string::npos;
}

CWWWCache::CWWWCache() = default;

CWWWCache::~CWWWCache() {
    // The pass thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the program.
    JoinPass();
}

void CWWWCache::SaveToRegistry() {
    std::lock_guard lock(*this);
    SaveSettings<S>(texts::kCacheKey, m_Settings, kCacheSettingRows);
    m_CacheFilter.SaveToRegistry(SubkeyOfCache(texts::kCacheFilterKey));
    m_PurgeFilter.SaveToRegistry(SubkeyOfCache(texts::kPurgeFilterKey));
}

void CWWWCache::LoadFromRegistry() {
    std::lock_guard lock(*this);
    // The filters' loads append: a reload starts them empty.
    for (CRequestFilterCollection* filters : {&m_CacheFilter, &m_PurgeFilter}) {
        std::lock_guard filterLock(*filters);
        filters->RemoveAll();
    }
    LoadSettings<S>(texts::kCacheKey, m_Settings, kCacheSettingRows);
    m_CacheFilter.LoadFromRegistry(SubkeyOfCache(texts::kCacheFilterKey));
    m_PurgeFilter.LoadFromRegistry(SubkeyOfCache(texts::kPurgeFilterKey));
}

// Reading must follow the order of writing exactly: settings, two totals, cache filter, purge
// filter.
void CWWWCache::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    SerializeSettings<S>(ar, m_Settings, kCacheSettingRows);
    if (ar.IsStoring()) {
        ar.WriteDouble(m_Totals.m_TotalBytes);
        ar.WriteDouble(m_Totals.m_WeightedTotal);
    } else {
        m_Totals.m_TotalBytes = ar.ReadDouble();
        m_Totals.m_WeightedTotal = ar.ReadDouble();
    }
    m_CacheFilter.Serialize(ar);
    m_PurgeFilter.Serialize(ar);
}

void CWWWCache::LoadAdministrationForm(const std::vector<BYTE>& payload) {
    std::lock_guard lock(*this);
    // Serialize overwrites m_Totals with the payload's values, so they are set aside first and put
    // back after it.
    const CacheTotals totals = m_Totals;
    CArchive ar(payload);
    Serialize(ar);
    m_Totals = totals;
}

WWWCacheSettings CWWWCache::GetSettings() const {
    std::lock_guard lock(*this);
    return m_Settings;
}

void CWWWCache::SetSettings(const WWWCacheSettings& settings) {
    std::lock_guard lock(*this);
    m_Settings = settings;
}

DWORD CWWWCache::GetCacheOptions() const {
    std::lock_guard lock(*this);
    return m_Settings.m_CacheOptions;
}

CacheTotals CWWWCache::GetTotals() const {
    std::lock_guard lock(*this);
    return m_Totals;
}

std::string CWWWCache::GetLastFileName() const {
    std::lock_guard lock(*this);
    return m_LastFileName;
}

// Takes no lock itself: the caller holds the map lock, which guards the directory setting.
std::string CWWWCache::IndexPath() const {
    return m_Settings.m_CacheDirectory + "/" + texts::kIndexFileName;
}

std::string CWWWCache::BodyPath(const std::string& fileName) const {
    std::lock_guard lock(*this);
    return m_Settings.m_CacheDirectory + "/" + fileName + texts::kBodyFileExtension;
}

// Clears storing as well as serving: options 3 become 0. Other bits stay as they are.
void CWWWCache::ClearServing() {
    m_Settings.m_CacheOptions &= ~(kCacheStoreResponses | kCacheServeCopies);
}

bool CWWWCache::LoadIndex() {
    std::lock_guard lock(*this);
    std::vector<BYTE> bytes;
    {
        // This scope has to end before SaveIndex below, which locks the same non-recursive mutex.
        std::lock_guard indexLock(m_IndexMutex);
        std::error_code ignored;
        // A failure here needs no test of its own, since the index could then not be opened
        // either.
        std::filesystem::create_directories(m_Settings.m_CacheDirectory, ignored);
        // Opening for appending creates a missing index and proves that it can be written.
        std::ofstream probe(IndexPath(), std::ios::binary | std::ios::app);
        m_IndexOpen = probe.is_open() && ReadWholeFile(IndexPath(), bytes);
        if (!m_IndexOpen) {
            ClearServing();
            return false;
        }
    }
    // The totals are not kept up during the replay: entries go in uncounted, while replaced ones
    // are still subtracted. SaveIndex sums them afresh at the end.
    m_Totals = {};
    const bool intact = ReadIndexRecords(std::move(bytes));
    if (!intact) {
        ClearServing();
    }
    // Besides summing the totals, this rids the index of replaced records, dropped names and a
    // cut-off tail, so that later appends follow a whole record.
    SaveIndex();
    return intact;
}

// Replays the records in file order, so the last one for a URL wins and the body file of the one
// before it is deleted.
bool CWWWCache::ReadIndexRecords(std::vector<BYTE> bytes) {
    CArchive ar(std::move(bytes));
    while (ar.BytesLeft() > 0) {
        auto entry = std::make_unique<CCacheEntry>();
        try {
            entry->Serialize(ar);
        } catch (const CArchiveException& failure) {
            // A record cut short at the end is an append that did not finish: the index ends there.
            return failure.GetCause() == CArchiveException::Cause::EndOfFile;
        }
        // Tested before RemoveEntry, so that a dropped record does not push out an entry already
        // held for its URL.
        if (!IsCacheFileName(entry->m_FileName)) {
            continue;
        }
        RemoveEntry(entry->m_URL, true);
        // The highest name seen is where CreateEntry goes on: after "00000003" and "00000001" the
        // next new name is "00000004".
        if (entry->m_FileName > m_LastFileName) {
            m_LastFileName = entry->m_FileName;
        }
        entry->m_Totals = &m_Totals;
        // The key is copied out first, because `entry` may already be moved from when the other
        // argument is evaluated.
        const std::string url = entry->m_URL;
        SetAt(url, std::move(entry));
    }
    return true;
}

void CWWWCache::SaveIndex() {
    std::lock_guard lock(*this);
    std::lock_guard indexLock(m_IndexMutex);
    m_Totals = {};
    CArchive ar;
    for (auto& [url, element] : GetElements()) {
        auto& entry = static_cast<CCacheEntry&>(*element);
        entry.Serialize(ar);
        m_Totals.m_TotalBytes += entry.m_Size;
        m_Totals.m_WeightedTotal += entry.WeightedSize();
    }
    // Tested only after the loop, so the totals come out right even when there is no index to
    // write.
    if (!m_IndexOpen) {
        return;
    }
    // A crash while writing leaves the old index whole.
    const std::string temporary = IndexPath() + texts::kTemporaryExtension;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::vector<BYTE>& bytes = ar.GetBuffer();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.good()) {
            file.close();
            DeleteFile(temporary);
            return;
        }
    }
    std::error_code failure;
    // The scope above has closed the stream by now. If the rename fails, the old index stays in
    // use.
    std::filesystem::rename(temporary, IndexPath(), failure);
    if (failure) {
        DeleteFile(temporary);
    }
}

void CWWWCache::Close() {
    // Joined before the map lock is taken: a running pass needs that lock to finish, so waiting
    // with it held would deadlock.
    JoinPass();
    std::lock_guard lock(*this);
    // Saved before RemoveAll, or the index would be written empty. Clearing m_IndexOpen afterwards
    // keeps later calls from writing to the file.
    SaveIndex();
    RemoveAll();
    m_IndexOpen = false;
}

// Moves ownership from the map to the caller and leaves totals and body file alone; those are the
// caller's to settle. Null when nothing is held for `url`.
std::unique_ptr<CCacheEntry> CWWWCache::TakeEntry(const std::string& url) {
    std::unique_ptr<CObject> element = RemoveKey(url);
    if (element == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CCacheEntry>(static_cast<CCacheEntry*>(element.release()));
}

// Subtracts what the entry now counts for, so it must run before the file name, size or hits of
// the entry change.
void CWWWCache::ForgetEntry(const CCacheEntry& entry) {
    DeleteFile(BodyPath(entry.m_FileName));
    m_Totals.m_TotalBytes -= entry.m_Size;
    m_Totals.m_WeightedTotal -= entry.WeightedSize();
}

std::unique_ptr<CCacheEntry> CWWWCache::CreateEntry(const std::string& url) {
    std::lock_guard lock(*this);
    // The name is used up even if the entry is never added, so two sessions fetching one URL write
    // to different body files.
    m_LastFileName = NextCacheFileName(m_LastFileName);
    std::unique_ptr<CCacheEntry> entry = TakeEntry(url);
    if (entry != nullptr) {
        ForgetEntry(*entry);
        // Out of the map the entry is no longer part of the sums, and its holder may read it
        // without the map lock.
        entry->m_Totals = nullptr;
    } else {
        entry = std::make_unique<CCacheEntry>(url);
    }
    entry->m_FileName = m_LastFileName;
    entry->m_LastAccess = CacheTimeNow();
    entry->m_LastModified = entry->m_LastAccess;
    return entry;
}

// The caller holds the map lock and m_IndexMutex. AddEntry goes on when this fails: the map still
// has the entry, and the next SaveIndex can write it.
bool CWWWCache::AppendIndexRecord(CCacheEntry& entry) {
    if (!m_IndexOpen) {
        return false;
    }
    CArchive ar;
    entry.Serialize(ar);
    std::ofstream file(IndexPath(), std::ios::binary | std::ios::app);
    const std::vector<BYTE>& bytes = ar.GetBuffer();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.good();
}

// Exactly at the limit is not over it: with m_MaxSize 50, 52428800 bytes pass and one byte more
// does not.
bool CWWWCache::OverLimit() const {
    return m_Settings.m_LimitCacheSize != 0 &&
           m_Settings.m_MaxSize < m_Totals.m_TotalBytes / kBytesPerMegabyte;
}

void CWWWCache::AddEntry(std::unique_ptr<CCacheEntry> entry) {
    std::lock_guard lock(*this);
    {
        std::lock_guard indexLock(m_IndexMutex);
        AppendIndexRecord(*entry);
    }
    if (std::unique_ptr<CCacheEntry> older = TakeEntry(entry->m_URL); older != nullptr) {
        // With the same file name the body now belongs to the new entry, so only the older one's
        // share of the totals is taken off.
        if (older->m_FileName != entry->m_FileName) {
            ForgetEntry(*older);
        } else {
            m_Totals.m_TotalBytes -= older->m_Size;
            m_Totals.m_WeightedTotal -= older->WeightedSize();
        }
    }
    m_Totals.m_TotalBytes += entry->m_Size;
    m_Totals.m_WeightedTotal += entry->WeightedSize();
    entry->m_Totals = &m_Totals;
    const std::string url = entry->m_URL;
    SetAt(url, std::move(entry));
    if (!OverLimit()) {
        return;
    }
    // With a limit of 50 MB, 49 held and 3 added make 52, so the new entry goes and 49 remain.
    RemoveEntry(url, true);
    if (m_Settings.m_AutoPurge != 0) {
        // The purge thread first waits for the map lock, which is held here until this method
        // returns.
        StartPurge();
    } else {
        // Must follow RemoveEntry, whose recheck can set this very bit.
        m_Settings.m_CacheOptions &= ~kCacheStoreResponses;
    }
}

void CWWWCache::RemoveEntry(const std::string& url, bool recheck) {
    std::lock_guard lock(*this);
    std::unique_ptr<CCacheEntry> entry = TakeEntry(url);
    if (entry == nullptr) {
        return;
    }
    ForgetEntry(*entry);
    // Storing comes back only strictly below the limit. A purge passes false for `recheck`, as it
    // puts back the options it remembered itself.
    if (recheck && (m_Settings.m_CacheOptions & kCacheServeCopies) == 0 &&
        m_Totals.m_TotalBytes / kBytesPerMegabyte < m_Settings.m_MaxSize) {
        m_Settings.m_CacheOptions |= kCacheStoreResponses;
    }
}

void CWWWCache::RemoveByURL(std::string url) {
    const std::string_view scheme = texts::kHttpScheme;
    if (url.size() >= scheme.size() && strncasecmp(url.c_str(), scheme.data(), scheme.size()) == 0) {
        url.erase(0, scheme.size());
    }
    RemoveEntry(url, true);
}

bool CWWWCache::Exists(const std::string& url) const {
    return Find(url) != nullptr;
}

std::optional<CCacheEntry> CWWWCache::FindCopy(const std::string& url) const {
    std::lock_guard lock(*this);
    const auto* entry = dynamic_cast<const CCacheEntry*>(Find(url));
    if (entry == nullptr) {
        return std::nullopt;
    }
    CCacheEntry copy = *entry;
    // The copy outlives the lock that guards the totals, so it must not point to them; its
    // efficiency column then reads 100.
    copy.m_Totals = nullptr;
    return copy;
}

bool CWWWCache::RecordHit(const std::string& url) {
    std::lock_guard lock(*this);
    auto* entry = dynamic_cast<CCacheEntry*>(Find(url));
    if (entry == nullptr) {
        return false;
    }
    // The old product is taken off and the new one added, because adding m_Size alone would miss
    // the 32-bit wrap: 3000000000 bytes count as 3000000000 at one hit but as 1705032704 at two.
    m_Totals.m_WeightedTotal -= entry->WeightedSize();
    ++entry->m_Hits;
    m_Totals.m_WeightedTotal += entry->WeightedSize();
    entry->m_LastAccess = CacheTimeNow();
    return true;
}

void CWWWCache::Touch(const std::string& url) {
    std::lock_guard lock(*this);
    if (auto* entry = dynamic_cast<CCacheEntry*>(Find(url)); entry != nullptr) {
        entry->m_LastAccess = CacheTimeNow();
    }
}

bool CWWWCache::IsCacheable(RightsSession& session, const std::string& protocol, const std::string& method,
                            const std::string& authorization) const {
    // Protocol and method are compared without regard to case, and any authorization text rules
    // the request out before the lock is taken.
    if (strcasecmp(protocol.c_str(), texts::kHttpProtocol) != 0 ||
        strcasecmp(method.c_str(), texts::kGetMethod) != 0 || !authorization.empty()) {
        return false;
    }
    std::lock_guard lock(*this);
    // The filter is asked only when m_SpecifyWhatToCache is set; at 0 every request that got this
    // far is cacheable.
    return m_Settings.m_SpecifyWhatToCache == 0 || m_CacheFilter.Matches(session);
}

DWORD CWWWCache::GetDaysBeforeCheck(bool isVolatile) const {
    std::lock_guard lock(*this);
    return isVolatile ? m_Settings.m_DaysBeforeCheckVolatile : m_Settings.m_DaysBeforeCheckNonVolatile;
}

}  // namespace kelvane
