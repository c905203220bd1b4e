/*
 * Keeps one field per type beside a type tag: a setter writes the tag and its own field, and the
 * typed comparisons check both tags with Comparable before they look at a field. Saving and
 * loading ignore the tag and move all five fields, so values left over from earlier types travel
 * along.
 */
#include "foundation/kv_data_object.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/foundation_texts.h"
#include "foundation/serialize_guard.h"
#include "foundation/text_helpers.h"

namespace kelvane {

namespace texts = foundation_texts;

KELVANE_IMPLEMENT_DYNCREATE(CKVDataObject, CObject, 1)

namespace {

template <class T>
int ThreeWay(T a, T b) {
    // When neither value is less the answer is 0, even for a double that is not a number; Equals
    // therefore tests doubles with == instead.
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void CKVDataObject::SetInt(LONG value) {
    DataType = kInteger;
    nData = value;
}

void CKVDataObject::SetDWORD(DWORD value) {
    DataType = kUnsigned;
    dwData = value;
}

void CKVDataObject::SetString(const std::string& value) {
    DataType = kText;
    strData = value;
}

void CKVDataObject::SetDouble(double value) {
    DataType = kDouble;
    dData = value;
}

// Loading does not check the tag, so it may be 4 or more; such a value equals, exceeds and
// precedes nothing, not even itself.
bool CKVDataObject::Comparable(const CKVDataObject& other) const {
    return DataType == other.DataType && DataType <= kDouble;
}

// Callers check Comparable first: this object's tag alone picks the field, and a tag outside the
// cases would be compared as text.
int CKVDataObject::Compare(const CKVDataObject& other) const {
    switch (DataType) {
        case kInteger:
            return ThreeWay(nData, other.nData);
        case kUnsigned:
            return ThreeWay(dwData, other.dwData);
        case kDouble:
            return ThreeWay(dData, other.dData);
        default:
            return ThreeWay(strData.compare(other.strData), 0);
    }
}

bool CKVDataObject::Equals(const CKVDataObject& other) const {
    if (!Comparable(other)) {
        return false;
    }
    if (DataType == kText) {
        return EqualsIgnoringCase(strData, other.strData);
    }
    // Doubles that are not numbers compare unequal to everything, themselves included.
    return DataType == kDouble ? dData == other.dData : Compare(other) == 0;
}

bool CKVDataObject::EqualsNoCase(const std::string& text) const {
    return EqualsIgnoringCase(strData, text);
}

bool CKVDataObject::GreaterThan(const CKVDataObject& other) const {
    return Comparable(other) && Compare(other) > 0;
}

bool CKVDataObject::LessThan(const CKVDataObject& other) const {
    return Comparable(other) && Compare(other) < 0;
}

void CKVDataObject::Serialize(CArchive& ar) {
    SerializeRecordingFailure(ar, [&] {
        if (ar.IsStoring()) {
            // Loading reads the fields in this same order and with these widths, so a change here
            // needs its counterpart below.
            ar.WriteDWORD(DataType);
            ar.WriteDWORD(dwData);
            ar.WriteLONG(nData);
            ar.WriteDouble(dData);
            ar.WriteString(strData);
            return;
        }
        DataType = ar.ReadDWORD();
        dwData = ar.ReadDWORD();
        nData = ar.ReadLONG();
        dData = ar.ReadDouble();
        strData = ar.ReadString();
    });
}

bool CKVDataObject::SaveToRegistry(const char* subkey) const {
    bool saved = ConfigSetDWORD(subkey, texts::kDataTypeValue, DataType);
    // The write stands left of &&, here and below, so that it runs even after an earlier one
    // failed; the failure still reaches the result.
    saved = ConfigSetDWORD(subkey, texts::kDwDataValue, dwData) && saved;
    // A value of -1 is stored as 4294967295 and cast back to -1 on loading.
    saved = ConfigSetDWORD(subkey, texts::kNDataValue, static_cast<DWORD>(nData)) && saved;
    saved = ConfigSetDouble(subkey, texts::kDDataValue, dData) && saved;
    return ConfigSetString(subkey, texts::kStrDataValue, strData.c_str()) && saved;
}

void CKVDataObject::LoadFromRegistry(const char* subkey) {
    DataType = ConfigGetDWORD(subkey, texts::kDataTypeValue, kInteger);
    dwData = ConfigGetDWORD(subkey, texts::kDwDataValue, 0);
    nData = static_cast<LONG>(ConfigGetDWORD(subkey, texts::kNDataValue, 0));
    dData = ConfigGetDouble(subkey, texts::kDDataValue, 0.0);
    strData = ConfigGetString(subkey, texts::kStrDataValue, "");
}

}  // namespace kelvane
