/*
 * Supplies the runtime-class definitions of the test objects and archives each creatable one as a
 * single value; both branches must use matching types, and only loading raises m_Loads.
 */
#include "tests/support/test_objects.h"

namespace kelvane::test {

KELVANE_IMPLEMENT_DYNCREATE(CTestItem, CLockableObject, 1)
KELVANE_IMPLEMENT_DYNCREATE(COtherItem, CObject, 1)
KELVANE_IMPLEMENT_DYNAMIC(CAbstractItem, CObject, 1)

void CTestItem::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_Value);
    } else {
        m_Value = ar.ReadDWORD();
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

}  // namespace kelvane::test
