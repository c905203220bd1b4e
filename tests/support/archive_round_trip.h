#pragma once
// Stores an object alone into a fresh archive, and loads it back, for the tests of archive forms.

#include <vector>

#include "foundation/archive.h"

namespace kelvane::test {

// The bytes of `object` stored alone into a fresh archive with Serialize.
template <class T>
std::vector<BYTE> Stored(T& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.GetBuffer();
}

// Loads `object` from `bytes`; false when the archive failed or left bytes unread.
template <class T>
bool LoadFrom(T& object, const std::vector<BYTE>& bytes) {
    CArchive ar(bytes);
    try {
        object.Serialize(ar);
    } catch (const CArchiveException&) {
        return false;
    }
    return !ar.HasFailed() && ar.BytesLeft() == 0;
}

}  // namespace kelvane::test
