#pragma once
// The walk over one remote-control frame: a 4-byte little-endian payload length n, then n payload
// bytes. Pure: it touches no socket; the caller feeds it what arrives, in pieces of any size, and it
// never takes a byte past the end of its frame, so the next frame stays with the caller.
//
// Phases: Length (collecting the four length bytes) -> Payload (collecting n bytes) -> Complete.
// A length above kMaxPayload stops the walk in TooLarge before anything is allocated. A length of 0
// completes at once with an empty payload.
//
// Also the sending side: BuildFrame puts the length in front of a payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class RcpFrameParser {
  public:
    // The largest payload a receiver accepts.
    static constexpr std::uint32_t kMaxPayload = 16u * 1024u * 1024u;

    enum class Phase { kLength, kPayload, kComplete, kTooLarge };

    // Takes bytes from `data` up to the end of the frame; answers how many it took. Takes nothing once
    // the walk is Complete or TooLarge.
    std::size_t Feed(const BYTE* data, std::size_t size);

    Phase GetPhase() const { return m_Phase; }
    // The bytes still missing from the current field (length or payload); 0 when the walk stopped.
    std::size_t BytesWanted() const;
    // The announced payload length, once the four length bytes are in.
    std::uint32_t GetPayloadLength() const { return m_PayloadLength; }
    // The payload of a Complete frame, moved out; the parser starts again at Length.
    std::vector<BYTE> TakePayload();
    void Reset();

  private:
    Phase m_Phase = Phase::kLength;
    BYTE m_LengthBytes[4] = {};
    std::size_t m_LengthRead = 0;
    std::uint32_t m_PayloadLength = 0;
    std::vector<BYTE> m_Payload;
};

// The frame that carries `payload`.
std::vector<BYTE> BuildFrame(const std::vector<BYTE>& payload);

}  // namespace kelvane
