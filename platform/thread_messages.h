#pragma once
// Thread messages and thread timers. Every thread has one message queue, made when the thread first
// asks for its id or touches its messages (a CWinThread has it from the object's construction, see
// win_thread.h). Any thread may post to any queue; only the owning thread takes messages out, sets
// timers and adds wait sources.
//
// Order of retrieval: posted messages first-in first-out; then the quit request of PostQuitMessage;
// then WM_TIMER of a thread timer that is due. A timer is never queued: its WM_TIMER is made when the
// thread looks for a message and the timer is due, so at most one is pending per timer however long
// the thread was busy.
//
// Waiting never spins: a thread with nothing to do sleeps until a post, its next timer or one of its
// wait sources wakes it.

#include <cstdint>
#include <functional>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The calling thread's id. Ids are never 0 and never reused within the process.
DWORD GetCurrentThreadId();

// Queues a message for thread `threadId`. False with last error ERROR_INVALID_THREAD_ID when no
// such thread has a queue (it never existed or has ended).
bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the next message of the calling thread. False when it is WM_QUIT (posted, or asked for by
// PostQuitMessage), whose exit code is then in msg->wParam; true otherwise.
bool GetMessage(MSG* msg);

// Answers the next message without waiting: true and the message, or false when there is none.
// PM_REMOVE takes it out of the queue; PM_NOREMOVE leaves it (a timer then stays due).
bool PeekMessage(MSG* msg, UINT removeFlags);

// Waits until the calling thread has a message to take or `timeoutMs` has passed; true when there is
// one. Wait sources are served meanwhile.
bool WaitMessage(DWORD timeoutMs);

// Asks the calling thread to end: its GetMessage answers WM_QUIT with `exitCode` once the messages
// already posted have been taken.
void PostQuitMessage(int exitCode);

// Starts, or restarts with a new period, the calling thread's timer `timerId` (not 0): WM_TIMER with
// wParam `timerId` every `elapseMs` (at least 1). Answers `timerId`, or 0 for a bad argument.
UINT_PTR SetTimer(UINT_PTR timerId, UINT elapseMs);

// Stops the calling thread's timer; false when it has no such timer.
bool KillTimer(UINT_PTR timerId);

// Watches `fd` while the calling thread waits for or looks for messages: whenever it is readable,
// `onReadable` runs on this thread, inside GetMessage, PeekMessage or WaitMessage. The watch is
// level-triggered, so the callback must consume what made the descriptor readable (drain an eventfd,
// call epoll_wait ...). The callback may post messages, add and remove sources. The fd stays the
// caller's. Answers the id for RemoveWaitSource, or 0 when `fd` is negative or there is no callback.
using WaitSourceId = std::uint64_t;
WaitSourceId AddWaitSource(int fd, std::function<void()> onReadable);

// Stops watching; the callback is not called again once this returns. Only on the adding thread.
void RemoveWaitSource(WaitSourceId id);

}  // namespace kelvane
