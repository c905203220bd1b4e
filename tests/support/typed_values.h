#pragma once
// Typed values (CKVDataObject) of each kind in one call, for tables of cases.

#include <string>

#include "foundation/kv_data_object.h"

namespace kelvane::test {

inline CKVDataObject Int(LONG number) {
    CKVDataObject value;
    value.SetInt(number);
    return value;
}
inline CKVDataObject Unsigned(DWORD number) {
    CKVDataObject value;
    value.SetDWORD(number);
    return value;
}
inline CKVDataObject Text(const std::string& text) {
    CKVDataObject value;
    value.SetString(text);
    return value;
}
inline CKVDataObject Double(double number) {
    CKVDataObject value;
    value.SetDouble(number);
    return value;
}

}  // namespace kelvane::test
