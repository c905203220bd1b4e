#pragma once
// A locked first-in first-out list of queue items that wakes one target thread with one posted
// message per batch, not one per item: a post wakes the target only when no wake-up is pending, and
// the pending mark clears when a Pop finds the queue empty. A consumer that drains the queue to empty
// on each wake-up therefore never misses an item.
//
// Any thread may Post; only the target thread should Pop. The lock is held only to add or remove an
// item, never while an item is handled.

#include <deque>
#include <memory>
#include <mutex>

#include "foundation/queue_item.h"
#include "platform/thread_messages.h"

namespace kelvane {

class CThreadMessageQueue {
  public:
    CThreadMessageQueue() = default;
    // Drops every item still queued.
    ~CThreadMessageQueue();
    CThreadMessageQueue(const CThreadMessageQueue&) = delete;
    CThreadMessageQueue& operator=(const CThreadMessageQueue&) = delete;

    // The thread to wake (0: the calling thread) and the message that wakes it, posted with both
    // parameters 0. Until a target is set nothing is queued. A new target starts without a pending
    // wake-up, since one pending for the old target never reaches the new one.
    void SetTarget(DWORD threadId, UINT message);

    // Queues `item` and wakes the target unless a wake-up is pending. Without a target the item is
    // not queued (and is destroyed unless the caller holds it). A failed wake-up still counts as
    // pending; the target's own timer is then what drains the queue.
    void Post(std::shared_ptr<CQueueItem> item);

    // The oldest item, taken out; null when the queue is empty or has no target.
    std::shared_ptr<CQueueItem> Pop();

  private:
    std::recursive_mutex mutex_;
    std::deque<std::shared_ptr<CQueueItem>> items_;
    bool wakeUpPending_ = false;
    DWORD targetThread_ = 0;
    UINT message_ = 0;
    bool targetSet_ = false;
};

}  // namespace kelvane
