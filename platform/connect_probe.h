#pragma once
// A short connect attempt from one local address, made only to learn whether a destination's network
// answers. Nothing is sent beyond the connection's opening; the socket is closed with a reset.
//
// Any thread; blocks for at most the given wait.

#include "platform/win_types.h"

namespace kelvane {

// Binds a new stream socket to `localAddress` (host order, any port) and connects it to
// `destination`:`port` (host order) without blocking, then waits at most `waitMs` for the outcome.
// Answers 0 when it connected; otherwise the socket error number (socket_errors.h) of the bind, of
// the connect, or of what the destination's network answered while we waited; WSAEWOULDBLOCK when
// nothing came back within the wait (on Linux a connect still under way reports no error of its
// own, so silence is told apart from an answer here).
int ProbeConnect(DWORD localAddress, DWORD destination, WORD port, DWORD waitMs);

}  // namespace kelvane
