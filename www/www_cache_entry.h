#pragma once
// CCacheEntry: one resource in the web cache: its URL (the cache's key), the name of its body file,
// when it was last used and last changed, its type, its size and how often it was sent from the
// cache. Its archive form is one record of "cache.idx" (www_cache.h).
//
// GetColumn gives the fields that the administration client lists and the purge criteria test
// (policy/cache_entry_columns.h); field 6 reads the totals of the cache that holds the entry.
//
// Threads: an entry in the cache's map is read and changed under the map lock; an entry that a
// session creates is that session's alone until the cache adds it.

#include <string>

#include "foundation/object.h"
#include "platform/win_types.h"
#include "policy/cache_entry_columns.h"

namespace kelvane {

// The sums over a cache's entries: sizes, and sizes times hits (each product modulo 2^32).
struct CacheTotals {
    double m_TotalBytes = 0;
    double m_WeightedTotal = 0;
};

// Seconds since 1 January 1970 (UTC) by the current clock, the form the index keeps times in.
DWORD CacheTimeNow();

class CCacheEntry : public CObject, public CacheEntryColumns {
    KELVANE_DECLARE_DYNCREATE(CCacheEntry)

  public:
    CCacheEntry() = default;
    explicit CCacheEntry(std::string url) : m_URL(std::move(url)) {}

    void Serialize(CArchive& ar) override;
    void GetColumn(int field, CKVDataObject& value) const override;

    // Size times hits as the index's 32-bit arithmetic forms it.
    DWORD WeightedSize() const { return m_Size * m_Hits; }

    std::string m_URL;
    std::string m_FileName;
    DWORD m_LastAccess = 0;
    DWORD m_LastModified = 0;
    std::string m_ContentType;
    DWORD m_Size = 0;
    DWORD m_Hits = 0;
    // The totals of the cache that holds the entry (not owned); null while no cache holds it.
    const CacheTotals* m_Totals = nullptr;
};

}  // namespace kelvane
