/*
 * Gives a cache entry its two outward forms: the index record that Serialize writes and reads, and
 * the numbered columns that GetColumn computes on request. Both time columns measure against
 * CacheTimeNow, and the efficiency column also needs the totals that the cache links through
 * m_Totals.
 */
#include "www/www_cache_entry.h"

#include <chrono>

#include "foundation/archive.h"
#include "foundation/kv_data_object.h"
#include "platform/clock.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CCacheEntry, CObject, 1)

namespace {

constexpr DWORD kSecondsPerHour = 3600;

// The values count up from 0 and are the field numbers callers pass, so a new column belongs at
// the end.
enum CacheColumn : int {
    kColumnURL = 0,
    kColumnFileName,
    kColumnSize,
    kColumnContentType,
    kColumnHits,
    kColumnWeightedSize,
    kColumnEfficiency,
    kColumnHoursSinceAccess,
    kColumnHoursSinceModified
};

// Whole hours, rounded down: 7199 seconds give 1. A time ahead of the clock gives 0, where the
// unsigned subtraction would wrap to a huge age.
DWORD HoursSince(DWORD then) {
    const DWORD now = CacheTimeNow();
    return now > then ? (now - then) / kSecondsPerHour : 0;
}

}  // namespace

DWORD CacheTimeNow() {
    const auto sinceEpoch = CurrentClock().WallTime().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
}

// Fields are read in the order they are written, with no tag or length for the record, so a change
// of order makes existing indexes unreadable. m_Totals is not part of the record.
void CCacheEntry::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(m_URL);
        ar.WriteString(m_FileName);
        ar.WriteDWORD(m_LastAccess);
        ar.WriteDWORD(m_LastModified);
        ar.WriteString(m_ContentType);
        ar.WriteDWORD(m_Size);
        ar.WriteDWORD(m_Hits);
        return;
    }
    m_URL = ar.ReadString();
    m_FileName = ar.ReadString();
    m_LastAccess = ar.ReadDWORD();
    m_LastModified = ar.ReadDWORD();
    m_ContentType = ar.ReadString();
    m_Size = ar.ReadDWORD();
    m_Hits = ar.ReadDWORD();
}

void CCacheEntry::GetColumn(int field, CKVDataObject& value) const {
    switch (field) {
        case kColumnURL:
            value.SetString(m_URL);
            break;
        case kColumnFileName:
            value.SetString(m_FileName);
            break;
        case kColumnSize:
            value.SetDWORD(m_Size);
            break;
        case kColumnContentType:
            value.SetString(m_ContentType);
            break;
        case kColumnHits:
            value.SetDWORD(m_Hits);
            break;
        case kColumnWeightedSize:
            // The whole product: the criteria compare it as a double, where 32 bits would wrap.
            value.SetDouble(static_cast<double>(m_Size) * m_Hits);
            break;
        case kColumnEfficiency: {
            const double weighted = m_Totals != nullptr ? m_Totals->m_WeightedTotal : 0;
            // Hits relative to the size-weighted average, which is 100. Two entries of 1000 bytes
            // with 1 and 3 hits have totals 2000 and 4000; the second gives 3 * 2000 * 100 / 4000
            // = 150, the first 50. Without totals `weighted` is 0, so the null pointer is not
            // followed.
            value.SetDouble(weighted == 0 ? 100.0 : m_Hits * m_Totals->m_TotalBytes * 100.0 / weighted);
            break;
        }
        case kColumnHoursSinceAccess:
            value.SetDWORD(HoursSince(m_LastAccess));
            break;
        case kColumnHoursSinceModified:
            value.SetDWORD(HoursSince(m_LastModified));
            break;
        // An unknown field leaves `value` as the caller passed it.
        default:
            break;
    }
}

}  // namespace kelvane
