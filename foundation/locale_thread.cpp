/*
 * Anchors the thread base's destructor in one source file, adding no cleanup.
 */
#include "foundation/locale_thread.h"

namespace kelvane {

CLocaleThread::~CLocaleThread() = default;

}  // namespace kelvane
