#pragma once
// Asynchronous selection: the events of the sockets of socket_api.h, as the original platform reported
// them to its socket window, over epoll: one set of the dispatching thread's, and one of each thread
// that has taken its sockets' events over (SocketEventsReportHere).
//
// Rules, which every service relies on:
// - An event is one-shot. After FD_READ none comes until the socket is read (a read that leaves data
//   re-enables it); FD_ACCEPT is re-enabled by an accept, FD_OOB by an out-of-band read, FD_WRITE by a
//   send that would block. FD_CONNECT comes once when a background connect ends (with its error);
//   FD_WRITE then follows when it succeeded.
// - Selecting (again) reports at once every selected condition that already holds: waiting data, a
//   pending connection, a writable connected socket, a closed peer.
// - The end of a stream (or its reset) is one FD_CLOSE, after the data before it has been read.
// - An event of a closed socket is dropped; a handle is never reused, so it never reaches another
//   socket.
// The dispatcher only watches and reports: it never reads data.

#include <functional>

#include "platform/socket_api.h"

namespace kelvane {

// Event bits, with the original platform's values.
inline constexpr DWORD FD_READ = 0x01;
inline constexpr DWORD FD_WRITE = 0x02;
inline constexpr DWORD FD_OOB = 0x04;
inline constexpr DWORD FD_ACCEPT = 0x08;
inline constexpr DWORD FD_CONNECT = 0x10;
inline constexpr DWORD FD_CLOSE = 0x20;

// Receives every event. Runs on the thread that the socket's events are reported on (the dispatching
// thread, or the thread that took them over with SocketEventsReportHere), never under a lock of the
// socket layer, so it may call any socket function (close the socket, select again ...).
class SocketEventSink {
  public:
    virtual ~SocketEventSink() = default;
    // `event` is one FD_ bit; `error` the socket error number that goes with it (FD_CONNECT: 0 on
    // success; FD_CLOSE: 0 for an orderly end, WSAECONNRESET ... otherwise), else 0.
    virtual void OnSocketEvent(SOCKET s, DWORD event, int error) = 0;
};

// Makes the calling thread the dispatcher: from now on, whenever it waits for or looks for thread
// messages (thread_messages.h), ready events are reported to `sink`, which must live until the process
// ends. Once per process: false when a dispatcher was attached before.
bool SocketEventsAttach(SocketEventSink& sink);

// Selects `events` (FD_ bits) for `s` and makes it non-blocking; 0 stops its events (it stays
// non-blocking). Replaces the previous selection. Any thread.
int SocketAsyncSelect(SOCKET s, DWORD events);

// Reports the events of `s` on the calling thread from now on, to the sink of SocketEventsAttach, from
// inside the thread's own GetMessage, PeekMessage and WaitMessage (thread_messages.h): a thread that
// owns sockets then waits on their events together with its messages, without a hop through the
// dispatching thread. The selection and the armed events carry over. A connect's time-out and the end
// of an accept pause are still reported on the dispatching thread. When the thread's message queue
// closes (the thread ends) its sockets are reported on the dispatching thread again. On the
// dispatching thread itself the same as SocketEventsReportOnDispatcher. Answers 0, or SOCKET_ERROR
// with WSAENOTSOCK.
int SocketEventsReportHere(SOCKET s);

// Reports the events of `s` on the dispatching thread again (where every socket starts). Any thread.
int SocketEventsReportOnDispatcher(SOCKET s);

// Runs `work` on the dispatching thread at its next wait, without a lock of the socket layer held.
// Any thread, also while the process is ending. Work that is queued before a dispatcher is attached
// runs once it is.
void SocketEventsRunOnDispatcher(std::function<void()> work);

}  // namespace kelvane
