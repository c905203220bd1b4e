/*
 * Moves whole frames between a connected socket and byte vectors. ReceiveFrame drives one parser
 * through two timed reads, length then payload, and the phase after the first decides whether the
 * second runs. SendFrame has BuildFrame assemble the bytes and passes them to the socket in one
 * call.
 */
#include "admin/rcp_frame_link.h"

#include <algorithm>

#include "admin/admin_texts.h"
#include "admin/rcp_frame_parser.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace {

constexpr std::size_t kReadPiece = 4096;

// Feeds `parser` until its current field is whole; false when the deadline passes or the peer ends
// first. Reads no byte beyond the field.
bool ReadFieldWithin(X1Socket& socket, RcpFrameParser& parser, std::uint64_t waitMs) {
    const std::uint64_t deadline = CurrentClock().MonotonicMs() + waitMs;
    BYTE buffer[kReadPiece];
    // Feed changes the phase as soon as the length is whole, and BytesWanted then counts payload
    // bytes; comparing with the starting phase stops the loop at the field's end.
    const RcpFrameParser::Phase field = parser.GetPhase();
    while (parser.GetPhase() == field && parser.BytesWanted() > 0) {
        const std::uint64_t now = CurrentClock().MonotonicMs();
        if (now >= deadline) {
            return false;
        }
        const auto wait = static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 0x7FFFFFFF));
        const int ready = SocketWaitReadable(socket.GetSocket(), wait);
        if (ready == SOCKET_ERROR) {
            throw X1SocketException(WSAGetLastError());
        }
        // An idle wait is no failure by itself: the loop goes back to the deadline test.
        if (ready == 0) {
            continue;
        }
        const int want = static_cast<int>(std::min(parser.BytesWanted(), sizeof buffer));
        const int count = socket.Receive(buffer, want);
        if (count == 0) {
            return false;  // readable with nothing to read: the peer has ended
        }
        parser.Feed(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

std::vector<BYTE> ReceiveFrame(X1Socket& socket) {
    RcpFrameParser parser;
    if (!ReadFieldWithin(socket, parser, kLengthWaitMs)) {
        throw X1SocketException(0, admin_texts::kCommunicationsFailure);
    }
    // An oversized length also makes the first read return true, and the second would do so at
    // once because BytesWanted is 0; without this test the caller would get an empty payload.
    if (parser.GetPhase() == RcpFrameParser::Phase::kTooLarge) {
        throw X1SocketException(0, admin_texts::kMemoryAllocationError);
    }
    // After a length of 0 the frame is already complete, so this returns true without waiting.
    if (!ReadFieldWithin(socket, parser, PayloadWaitMs(parser.GetPayloadLength()))) {
        throw X1SocketException(0, admin_texts::kPayloadFailure);
    }
    return parser.TakePayload();
}

void SendFrame(X1Socket& socket, const std::vector<BYTE>& payload) {
    const std::vector<BYTE> frame = BuildFrame(payload);
    socket.Send(frame.data(), static_cast<int>(frame.size()));
}

}  // namespace kelvane
