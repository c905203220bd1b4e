/*
 * Writes a message to an archive and reads it back; both branches must keep the same field order,
 * because nothing written here marks which field comes next.
 */
#include "admin/kvrcp_message.h"

#include "foundation/archive.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CKVRCPMessage, CObject, 1)

void CKVRCPMessage::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteWORD(m_Code);
        ar.WriteString(m_String1);
        ar.WriteString(m_String2);
        ar.WriteString(m_String3);
    } else {
        m_Code = ar.ReadWORD();
        m_String1 = ar.ReadString();
        m_String2 = ar.ReadString();
        m_String3 = ar.ReadString();
    }
}

}  // namespace kelvane
