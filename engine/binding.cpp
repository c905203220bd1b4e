/*
 * Stores and loads a binding's state, then its interface; the socket stays out of the archive.
 */
#include "engine/binding.h"

#include "foundation/archive.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CBinding, CObject, 1)

void CBinding::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_State);
    } else {
        m_State = ar.ReadDWORD();
    }
    m_Interface.Serialize(ar);
}

}  // namespace kelvane
