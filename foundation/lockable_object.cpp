/*
 * Gives the lockable base its run-time class and empty archive form.
 */
#include "foundation/lockable_object.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLockableObject, CObject, 1)

void CLockableObject::Serialize(CArchive&) {}

}  // namespace kelvane
