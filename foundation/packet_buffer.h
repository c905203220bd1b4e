#pragma once
// One request and its reply of the small binary protocols (gateway discovery, the Winsock redirector,
// the dial-up status datagrams). A message is an 8-byte header followed by big-endian body fields:
//
//   offset 0  total length in bytes, header included (big-endian)
//   offset 2  flags: bit 0 marks a reply, bit 1 is a request option of the protocol (big-endian)
//   offset 4  request id, opaque, copied unchanged into the reply
//   offset 6  command (big-endian)
//
// The buffer gathers an incoming message from the pieces in which it arrives, lets the handler read
// its body in order, prepares the reply header from the request's and collects the reply's body.
// A message in either direction is at most 512 bytes. Not thread-safe: one owner uses it at a time.
// Nothing here throws.

#include <array>
#include <cstddef>

#include "platform/win_types.h"

namespace kelvane {

class CPacketBuffer {
  public:
    static constexpr WORD kHeaderSize = 8;
    static constexpr WORD kMaxMessageSize = 512;

    // What a received piece did to the incoming message.
    enum class Receive {
        Incomplete,     // more bytes are needed
        Complete,       // the whole message is held and the reply header is prepared
        ProtocolError,  // the announced total is below 8 or above 512: the connection is unusable
    };

    CPacketBuffer();

    // Reply length 8, nothing received, both buffers zeroed, positions at their starts.
    void Reset();
    // Copies both messages, both lengths and the three positions.
    void CopyFrom(const CPacketBuffer& other);

    // Adds a received piece. Bytes after the end of the announced message are dropped. A complete
    // message (or a protocol error) stays until Reset: further pieces answer the same again.
    Receive AppendReceived(const void* data, std::size_t length);

    // The incoming header's fields. GetRequestId answers the word exactly as it stands in the
    // message, not byte-swapped, so that SetReplyRequestId can copy it back unchanged.
    WORD GetTotalLength() const;
    WORD GetFlags() const;
    bool IsRequest() const;
    bool IsFlag2Set() const;
    WORD GetRequestId() const;
    WORD GetCommand() const;

    // Bytes of the incoming message held so far, and the message itself.
    WORD GetReceivedLength() const { return m_Received; }
    const BYTE* GetReceivedData() const { return m_Input.data(); }

    // The reply header. Flags, command and length are stored big-endian, the request id unchanged.
    void SetReplyFlags(WORD flags);
    void SetReplyCommand(WORD command);
    void SetReplyRequestId(WORD requestId);
    void SetReplyLength(WORD length);

    // The reply to send: its first GetReplyLength() bytes, ready after any write.
    WORD GetReplyLength() const { return m_ReplyLength; }
    const BYTE* GetReplyData() const { return m_Output.data(); }

    // The next body fields of the incoming message, converted from big-endian. A field that runs
    // past the bytes received reads as zeros there; the read position never passes them.
    DWORD ReadDWORD();
    WORD ReadWORD();
    BYTE ReadBYTE();
    // Fills all `count` bytes of `buffer`, with zeros past the bytes received.
    void ReadBytes(void* buffer, std::size_t count);
    // The next NUL-terminated string. When it fits `size` bytes with its NUL: copies it, sets `size`
    // to its length with the NUL and answers 0. Otherwise sets `size` to the length needed, answers 1
    // and leaves the read position alone. A string that the received bytes end before its NUL ends
    // there (its NUL is supplied).
    int ReadString(char* buffer, WORD& size);

    // Append to the reply body, big-endian, and rewrite the reply's length word. A field that would
    // take the reply past 512 bytes is not written at all and the answer is false.
    bool WriteDWORD(DWORD value);
    bool WriteWORD(WORD value);
    bool WriteBYTE(BYTE value);
    bool WriteBytes(const void* data, std::size_t count);
    bool WriteString(const char* text);

  private:
    WORD HeaderWord(std::size_t offset) const;
    void PutReplyWord(std::size_t offset, WORD value);
    void PrepareReplyHeader();
    Receive CheckAnnouncedTotal();
    std::size_t ReadableBytes() const { return m_Received - m_ReadPosition; }
    void ReadInto(BYTE* target, std::size_t count);

    WORD m_ReplyLength = kHeaderSize;
    WORD m_Received = 0;
    std::array<BYTE, kMaxMessageSize> m_Input{};
    std::array<BYTE, kMaxMessageSize> m_Output{};
    // Positions are offsets into the buffers rather than pointers, so copies stay valid.
    std::size_t m_ReadPosition = kHeaderSize;
    std::size_t m_WritePosition = kHeaderSize;
    Receive m_State = Receive::Incomplete;
};

}  // namespace kelvane
