#pragma once
// CKVDataObject: a typed value (a signed or unsigned 32-bit number, a text or a double) as sessions
// publish their properties, request criteria compare them and the administration protocol carries
// them. Only the field named by DataType counts; setting one value leaves the others as they were.
// Every field starts at zero (type integer, value 0).
//
// Archive form: DataType, dwData, nData (4 bytes each), dData (8-byte double), strData (string), all
// five whatever the type. Registry form, under a subkey of the root (config_store.h): "DataType",
// "dwData", "nData" (REG_DWORD), "dData" (8-byte REG_BINARY), "strData" (REG_SZ); missing values read
// as 0, 0.0 and empty.
//
// A value is plain data: copy freely; no locking of its own.

#include <string>

#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CKVDataObject : public CObject {
    KELVANE_DECLARE_DYNCREATE(CKVDataObject)

  public:
    enum Type : DWORD {
        kInteger = 0,
        kUnsigned = 1,
        kText = 2,
        kDouble = 3,
    };

    CKVDataObject() = default;

    void SetInt(LONG value);
    void SetDWORD(DWORD value);
    void SetString(const std::string& value);
    void SetDouble(double value);

    // Same type (below 4) and equal values; texts compare ignoring letter case (ASCII).
    bool Equals(const CKVDataObject& other) const;
    // strData equals `text` ignoring letter case, whatever the type.
    bool EqualsNoCase(const std::string& text) const;
    // Same type (below 4) and this value greater / smaller; texts order by their bytes, so upper-case
    // letters come first. Two equal doubles are neither.
    bool GreaterThan(const CKVDataObject& other) const;
    bool LessThan(const CKVDataObject& other) const;

    // Stores or loads the archive form. A failure is recorded on the archive and Serialize returns;
    // the fields read before it keep their new values.
    void Serialize(CArchive& ar) override;
    // True when all five values were written.
    bool SaveToRegistry(const char* subkey) const;
    void LoadFromRegistry(const char* subkey);

    DWORD DataType = kInteger;
    DWORD dwData = 0;
    LONG nData = 0;
    double dData = 0.0;
    std::string strData;

  private:
    // Negative, zero or positive as this value orders against `other` of the same type.
    int Compare(const CKVDataObject& other) const;
    bool Comparable(const CKVDataObject& other) const;
};

}  // namespace kelvane
