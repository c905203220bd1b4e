/*
 * Supplies small serializable objects and byte-vector helpers for tests that compare archive
 * contents byte by byte. Both Serialize methods take their direction from the archive and read
 * back the same single field they write. The Append functions add to the end of the caller's
 * vector, so an expected stream can be built piece by piece and set against the bytes that Stored
 * returns for a real object.
 */
#include "tests/foundation/test_objects.h"

namespace kelvane::test {

KELVANE_IMPLEMENT_DYNCREATE(CTestItem, CLockableObject, 1)
KELVANE_IMPLEMENT_DYNCREATE(COtherItem, CObject, 1)
KELVANE_IMPLEMENT_DYNAMIC(CAbstractItem, CObject, 1)

void CTestItem::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_Value);
    } else {
        m_Value = ar.ReadDWORD();
        // Counted only when loading, so a test can tell how often this object was read.
        ++m_Loads;
    }
}

void COtherItem::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(m_Text);
    } else {
        m_Text = ar.ReadString();
    }
}

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    Append(out, values);
    return out;
}

void Append(std::vector<BYTE>& out, std::initializer_list<int> values) {
    for (int v : values) {
        out.push_back(static_cast<BYTE>(v));
    }
}

void AppendText(std::vector<BYTE>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void AppendDWORD(std::vector<BYTE>& out, DWORD value) {
    // Low byte first, whatever the machine's own order: 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<BYTE>(value >> shift));
    }
}

void AppendShortString(std::vector<BYTE>& out, const std::string& text) {
    // The length takes one byte, so prefix and text agree only up to 255 characters.
    out.push_back(static_cast<BYTE>(text.size()));
    AppendText(out, text);
}

std::vector<BYTE> Stored(CObject& object) {
    CArchive ar;
    // Serialize is called directly, so the buffer holds what the object itself writes.
    object.Serialize(ar);
    return ar.GetBuffer();
}

}  // namespace kelvane::test
