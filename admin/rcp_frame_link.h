#pragma once
// Remote-control frames over a connected X1Socket, for the engine's administration session and for
// the client alike. The socket's link enciphers and deciphers; these calls see plain frames.
//
// ReceiveFrame reads exactly one frame and nothing after it: the length within kLengthWaitMs, the
// payload within 10 x n + 10000 ms, each against a real deadline however the bytes are spread. It
// throws X1SocketException with error number 0 and one of the texts of admin_texts.h when the length
// or the payload does not come whole in time or the length passes RcpFrameParser::kMaxPayload (the
// stream is then out of step), and passes socket failures on as they are.
//
// SendFrame sends the length and the payload in one send, so frames never interleave.
//
// Threads: the thread that owns the socket.

#include <cstdint>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class X1Socket;

inline constexpr std::uint64_t kLengthWaitMs = 100000;

// The payload wait for a payload of `length` bytes.
constexpr std::uint64_t PayloadWaitMs(std::uint32_t length) {
    return 10 * static_cast<std::uint64_t>(length) + 10000;
}

std::vector<BYTE> ReceiveFrame(X1Socket& socket);
void SendFrame(X1Socket& socket, const std::vector<BYTE>& payload);

}  // namespace kelvane
