/*
 * Guards the items and the wake-up mark with one mutex, so a Post cannot slip between a Pop's
 * emptiness test and its clearing of the mark.
 */
#include "foundation/thread_message_queue.h"

namespace kelvane {

CThreadMessageQueue::~CThreadMessageQueue() = default;

void CThreadMessageQueue::SetTarget(DWORD threadId, UINT message) {
    std::lock_guard lock(mutex_);
    targetThread_ = threadId != 0 ? threadId : GetCurrentThreadId();
    message_ = message;
    targetSet_ = true;
    wakeUpPending_ = false;
}

void CThreadMessageQueue::Post(std::shared_ptr<CQueueItem> item) {
    std::lock_guard lock(mutex_);
    if (!targetSet_ || !item) {
        return;
    }
    items_.push_back(std::move(item));
    if (!wakeUpPending_) {
        PostThreadMessage(targetThread_, message_, 0, 0);
        wakeUpPending_ = true;
    }
}

std::shared_ptr<CQueueItem> CThreadMessageQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (!targetSet_) {
        return nullptr;
    }
    std::shared_ptr<CQueueItem> item;
    if (!items_.empty()) {
        item = std::move(items_.front());
        items_.pop_front();
    }
    // Tested after the removal, so taking the last item already clears the mark, and a Post before
    // the next Pop sends a fresh wake-up.
    if (items_.empty()) {
        wakeUpPending_ = false;
    }
    return item;
}

}  // namespace kelvane
