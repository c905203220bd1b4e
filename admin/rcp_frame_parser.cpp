/*
 * Splits a byte stream into length-prefixed payloads and builds the same form for sending. Feed
 * keeps its progress in members between calls, so a field may arrive in pieces, and BytesWanted
 * works out from that progress what is still due. TakePayload hands over the result and readies
 * the parser for the next frame.
 */
#include "admin/rcp_frame_parser.h"

#include <algorithm>

namespace kelvane {

std::size_t RcpFrameParser::Feed(const BYTE* data, std::size_t size) {
    std::size_t taken = 0;
    if (m_Phase == Phase::kLength) {
        while (taken < size && m_LengthRead < sizeof m_LengthBytes) {
            m_LengthBytes[m_LengthRead++] = data[taken++];
        }
        if (m_LengthRead < sizeof m_LengthBytes) {
            return taken;
        }
        // Bytes 10 27 00 00 in hex give 0x2710, or 10000. Each byte is widened before its shift,
        // so a high fourth byte cannot overflow a signed int.
        m_PayloadLength = static_cast<std::uint32_t>(m_LengthBytes[0]) |
                          static_cast<std::uint32_t>(m_LengthBytes[1]) << 8 |
                          static_cast<std::uint32_t>(m_LengthBytes[2]) << 16 |
                          static_cast<std::uint32_t>(m_LengthBytes[3]) << 24;
        if (m_PayloadLength > kMaxPayload) {
            m_Phase = Phase::kTooLarge;
            return taken;
        }
        m_Payload.clear();
        m_Payload.reserve(m_PayloadLength);
        m_Phase = m_PayloadLength == 0 ? Phase::kComplete : Phase::kPayload;
    }
    // Tested separately, not as an else, so that one call can finish the length and go on: 10
    // bytes announcing a payload of 3 give 4 + 3, and Feed returns 7.
    if (m_Phase == Phase::kPayload) {
        const std::size_t step = std::min(size - taken, BytesWanted());
        m_Payload.insert(m_Payload.end(), data + taken, data + taken + step);
        taken += step;
        if (m_Payload.size() == m_PayloadLength) {
            m_Phase = Phase::kComplete;
        }
    }
    return taken;
}

std::size_t RcpFrameParser::BytesWanted() const {
    switch (m_Phase) {
        case Phase::kLength:
            return sizeof m_LengthBytes - m_LengthRead;
        case Phase::kPayload:
            return m_PayloadLength - m_Payload.size();
        default:
            return 0;
    }
}

std::vector<BYTE> RcpFrameParser::TakePayload() {
    std::vector<BYTE> payload = std::move(m_Payload);
    // Without this the phase would stay kComplete and Feed would take nothing more.
    Reset();
    return payload;
}

void RcpFrameParser::Reset() {
    m_Phase = Phase::kLength;
    m_LengthRead = 0;
    m_PayloadLength = 0;
    m_Payload.clear();
}

std::vector<BYTE> BuildFrame(const std::vector<BYTE>& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<BYTE> frame(sizeof length + payload.size());
    for (std::size_t at = 0; at < sizeof length; ++at) {
        // Shifting makes the order independent of the host: a length of 300 becomes 2C 01 00 00.
        frame[at] = static_cast<BYTE>(length >> (8 * at));
    }
    std::copy(payload.begin(), payload.end(), frame.begin() + sizeof length);
    return frame;
}

}  // namespace kelvane
