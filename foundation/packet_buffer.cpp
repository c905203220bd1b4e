/*
 * Collects one incoming message in an input array and builds its reply in a separate output array.
 * AppendReceived is fed pieces until it answers Complete; at that moment it also fills the reply
 * header from the request's. The Read methods then walk the body through ReadInto or ReadString,
 * while the Write methods all append through WriteBytes, which keeps the length word current. Both
 * cursors start just past the 8-byte header. Reset must run before the next message, because a
 * finished or failed state holds until then.
 */
#include "foundation/packet_buffer.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

constexpr std::size_t kLengthOffset = 0;
constexpr std::size_t kFlagsOffset = 2;
constexpr std::size_t kRequestIdOffset = 4;
constexpr std::size_t kCommandOffset = 6;
constexpr WORD kReplyFlag = 0x0001;
constexpr WORD kOptionFlag = 0x0002;

}  // namespace

CPacketBuffer::CPacketBuffer() {
    Reset();
}

void CPacketBuffer::Reset() {
    m_Input.fill(0);
    m_Output.fill(0);
    m_Received = 0;
    m_ReadPosition = kHeaderSize;
    m_WritePosition = kHeaderSize;
    m_State = Receive::Incomplete;
    // Must follow the fill of the output, which would wipe the length word again. An untouched
    // reply is thus a valid 8-byte message with bytes 0 and 1 holding 00 08.
    SetReplyLength(kHeaderSize);
    m_ReplyLength = kHeaderSize;
}

// The receive state travels too, so a copy of a complete message also answers Complete to further
// pieces.
void CPacketBuffer::CopyFrom(const CPacketBuffer& other) {
    *this = other;
}

CPacketBuffer::Receive CPacketBuffer::AppendReceived(const void* data, std::size_t length) {
    if (m_State != Receive::Incomplete) {
        return m_State;
    }
    const auto* bytes = static_cast<const BYTE*>(data);
    // Until the length word is held, a piece may be as short as one byte; it is kept, not lost.
    while (m_Received < 2 && length > 0) {
        m_Input[m_Received++] = *bytes++;
        --length;
    }
    if (m_Received < 2) {
        return Receive::Incomplete;
    }
    // A total outside the header-to-buffer range could never complete (below 8 the read loop of a
    // connection would spin) or would overflow the input; the caller drops the connection.
    if (CheckAnnouncedTotal() == Receive::ProtocolError) {
        return m_State;
    }
    // The subtraction cannot wrap: the total is at least 8 here, and an incomplete message holds
    // fewer bytes than its total. For a total of 12 arriving as 1 and then 11 bytes, the loop
    // above takes one byte of the second piece, leaving need and take at 10.
    const std::size_t need = GetTotalLength() - m_Received;
    const std::size_t take = std::min(need, length);
    if (take > 0) {
        std::memcpy(m_Input.data() + m_Received, bytes, take);
    }
    m_Received = static_cast<WORD>(m_Received + take);
    if (m_Received < GetTotalLength()) {
        return Receive::Incomplete;
    }
    PrepareReplyHeader();
    m_State = Receive::Complete;
    return m_State;
}

// Needs both bytes of the length word to be held. Totals of exactly 8 and 512 pass and leave the
// state as it was.
CPacketBuffer::Receive CPacketBuffer::CheckAnnouncedTotal() {
    const WORD total = GetTotalLength();
    if (total < kHeaderSize || total > kMaxMessageSize) {
        m_State = Receive::ProtocolError;
    }
    return m_State;
}

void CPacketBuffer::PrepareReplyHeader() {
    // A request yields flags 0x0001 and an incoming reply yields 0; the option bit is not carried
    // over.
    SetReplyFlags(IsRequest() ? kReplyFlag : 0);
    SetReplyRequestId(GetRequestId());
    SetReplyCommand(GetCommand());
}

WORD CPacketBuffer::HeaderWord(std::size_t offset) const {
    // High byte first: 02 00 gives 512.
    return static_cast<WORD>((m_Input[offset] << 8) | m_Input[offset + 1]);
}

WORD CPacketBuffer::GetTotalLength() const {
    return HeaderWord(kLengthOffset);
}
WORD CPacketBuffer::GetFlags() const {
    return HeaderWord(kFlagsOffset);
}
bool CPacketBuffer::IsRequest() const {
    return (GetFlags() & kReplyFlag) == 0;
}
bool CPacketBuffer::IsFlag2Set() const {
    return (GetFlags() & kOptionFlag) != 0;
}
WORD CPacketBuffer::GetCommand() const {
    return HeaderWord(kCommandOffset);
}

// A plain memory copy, matched by SetReplyRequestId. Bytes 12 34 read as 0x3412 on a little-endian
// machine but go back out as 12 34. Changing only one of the two would break the echo.
WORD CPacketBuffer::GetRequestId() const {
    WORD id = 0;
    std::memcpy(&id, m_Input.data() + kRequestIdOffset, sizeof id);
    return id;
}

void CPacketBuffer::PutReplyWord(std::size_t offset, WORD value) {
    m_Output[offset] = static_cast<BYTE>(value >> 8);
    m_Output[offset + 1] = static_cast<BYTE>(value);
}

void CPacketBuffer::SetReplyFlags(WORD flags) {
    PutReplyWord(kFlagsOffset, flags);
}
void CPacketBuffer::SetReplyCommand(WORD command) {
    PutReplyWord(kCommandOffset, command);
}
void CPacketBuffer::SetReplyLength(WORD length) {
    PutReplyWord(kLengthOffset, length);
}

void CPacketBuffer::SetReplyRequestId(WORD requestId) {
    std::memcpy(m_Output.data() + kRequestIdOffset, &requestId, sizeof requestId);
}

void CPacketBuffer::ReadInto(BYTE* target, std::size_t count) {
    // The comparison guards the unsigned subtraction: with nothing received, 0 - 8 would wrap to a
    // huge count.
    const std::size_t available = m_Received > m_ReadPosition ? ReadableBytes() : 0;
    const std::size_t take = std::min(count, available);
    std::memcpy(target, m_Input.data() + m_ReadPosition, take);
    std::memset(target + take, 0, count - take);
    // Moves only over bytes that exist. In a 10-byte message with body AB CD, ReadDWORD gives
    // 0xABCD0000 and the position stops at 10; later reads give zeros.
    m_ReadPosition += take;
}

DWORD CPacketBuffer::ReadDWORD() {
    BYTE field[4];
    ReadInto(field, sizeof field);
    // Widening to DWORD before the shift keeps a first byte of 0x80 or more out of the sign bit of
    // an int.
    return (DWORD{field[0]} << 24) | (DWORD{field[1]} << 16) | (DWORD{field[2]} << 8) | field[3];
}

WORD CPacketBuffer::ReadWORD() {
    BYTE field[2];
    ReadInto(field, sizeof field);
    return static_cast<WORD>((field[0] << 8) | field[1]);
}

BYTE CPacketBuffer::ReadBYTE() {
    BYTE field = 0;
    ReadInto(&field, 1);
    return field;
}

void CPacketBuffer::ReadBytes(void* buffer, std::size_t count) {
    ReadInto(static_cast<BYTE*>(buffer), count);
}

int CPacketBuffer::ReadString(char* buffer, WORD& size) {
    const std::size_t available = m_Received > m_ReadPosition ? ReadableBytes() : 0;
    const BYTE* start = m_Input.data() + m_ReadPosition;
    const BYTE* nul = std::find(start, start + available, BYTE{0});
    const std::size_t letters = static_cast<std::size_t>(nul - start);
    // At most 505, as the body has at most 504 bytes, so the casts to WORD lose nothing. With no
    // bytes left this is 1, and the caller gets an empty string.
    const std::size_t needed = letters + 1;
    if (needed > size) {
        // For "abc" and a size of 3, size becomes 4 and the position stays, so the caller can
        // retry with a larger buffer.
        size = static_cast<WORD>(needed);
        return 1;
    }
    std::memcpy(buffer, start, letters);
    buffer[letters] = '\0';
    // Past the NUL, or to the end of what was received when the string had none.
    m_ReadPosition += std::min(needed, available);
    size = static_cast<WORD>(needed);
    return 0;
}

bool CPacketBuffer::WriteBytes(const void* data, std::size_t count) {
    // Comparing with the room left, not with a sum, keeps a huge count from overflowing. The write
    // position never exceeds 512, so the difference cannot wrap.
    if (count > kMaxMessageSize - m_WritePosition) {
        return false;
    }
    std::memcpy(m_Output.data() + m_WritePosition, data, count);
    m_WritePosition += count;
    // Starts at 8 and grows in step with the write position; after a first WriteDWORD both are 12.
    m_ReplyLength = static_cast<WORD>(m_ReplyLength + count);
    SetReplyLength(m_ReplyLength);
    return true;
}

bool CPacketBuffer::WriteDWORD(DWORD value) {
    // The field goes out in a single WriteBytes call, so a reply never ends in half a number.
    const BYTE field[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return WriteBytes(field, sizeof field);
}

bool CPacketBuffer::WriteWORD(WORD value) {
    const BYTE field[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return WriteBytes(field, sizeof field);
}

bool CPacketBuffer::WriteBYTE(BYTE value) {
    return WriteBytes(&value, 1);
}

bool CPacketBuffer::WriteString(const char* text) {
    // The terminating NUL is sent too, so an empty text takes one byte. The text must not be null.
    return WriteBytes(text, std::strlen(text) + 1);
}

}  // namespace kelvane
