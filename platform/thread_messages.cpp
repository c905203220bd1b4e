/*
 * Forwards the free message functions to the calling thread's ThreadQueue, which is made on first
 * use. Only posting names another thread and looks its queue up by id.
 */
#include "platform/thread_messages.h"

#include "platform/last_error.h"
#include "platform/thread_queue.h"

namespace kelvane {

DWORD GetCurrentThreadId() {
    return CurrentThreadQueue().Id();
}

bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue = FindThreadQueue(threadId);
    // The queue may close between look-up and Post, so both failures report the same error; the
    // shared_ptr keeps it alive meanwhile.
    if (!queue || !queue->Post(MSG{message, wParam, lParam})) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    return true;
}

bool GetMessage(MSG* msg) {
    CurrentThreadQueue().Get(msg);
    // The quit message is taken out like any other, so a later call waits again.
    return msg->message != WM_QUIT;
}

bool PeekMessage(MSG* msg, UINT removeFlags) {
    return CurrentThreadQueue().Take(msg, (removeFlags & PM_REMOVE) != 0);
}

bool WaitMessage(DWORD timeoutMs) {
    // Fixed once, so serving wait sources does not restart the timeout; with 0 the queue is still
    // checked once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return CurrentThreadQueue().WaitUntil(deadline);
}

void PostQuitMessage(int exitCode) {
    CurrentThreadQueue().RequestQuit(exitCode);
}

UINT_PTR SetTimer(UINT_PTR timerId, UINT elapseMs) {
    return CurrentThreadQueue().SetTimer(timerId, elapseMs);
}

bool KillTimer(UINT_PTR timerId) {
    return CurrentThreadQueue().KillTimer(timerId);
}

WaitSourceId AddWaitSource(int fd, std::function<void()> onReadable) {
    return CurrentThreadQueue().AddSource(fd, std::move(onReadable));
}

void RemoveWaitSource(WaitSourceId id) {
    CurrentThreadQueue().RemoveSource(id);
}

}  // namespace kelvane
