#pragma once
// What the cache-purge criteria ask of a cache entry: its fields by number. The cache's entries
// implement it; the tests give their own.
//
// Fields: 0 URL, 1 cache file name, 2 cache file size, 3 content type (texts and unsigned numbers as
// their names say), 4 hit count, 5 hit count times file size, 6 relative cache efficiency, 7 hours
// since the last hit, 8 hours since the last change. Field 5 is a double, as the criteria's texts
// show it: the product of two 32-bit numbers would wrap in 32 bits. Field 6 is a double too.
//
// Threads: the purge thread asks while the cache holds the entry.

#include "foundation/kv_data_object.h"

namespace kelvane {

class CacheEntryColumns {
  public:
    virtual ~CacheEntryColumns() = default;

    // One field of the entry by number; a field the entry cannot tell leaves `value` as it is.
    virtual void GetColumn(int field, CKVDataObject& value) const = 0;
};

}  // namespace kelvane
