/*
 * Defines the virtual destructor that lets derived items be destroyed through a base pointer.
 */
#include "foundation/queue_item.h"

namespace kelvane {

CQueueItem::~CQueueItem() = default;

}  // namespace kelvane
