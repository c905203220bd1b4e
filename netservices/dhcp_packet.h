#pragma once
// CDHCPPacket: builds a DHCP reply in place, over the request in the service's message buffer. The
// fixed BOOTP part stays as the client sent it except for the fields set here; the options field
// (from byte 240) is written afresh. When it is full, options spread into the file field (byte 108,
// 128 bytes) and then the sname field (byte 44, 64 bytes), with option 52 in the options field saying
// so (1 file, 3 file and sname). The first value given for a code wins; an option that fits nowhere is
// dropped.
//
// The reply's length (ReplyLength) runs through the options field's END and is at least 300 bytes, so
// that a short request does not cut the options and nothing of the request past its END goes out.
//
// Threads: one builder over one buffer, on the service's thread.

#include <bitset>
#include <cstddef>
#include <span>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

class CDHCPOption;

class CDHCPPacket {
  public:
    static constexpr std::size_t kOptionsStart = 240;
    static constexpr std::size_t kOptionsRoom = 307;
    static constexpr std::size_t kFileStart = 108;
    static constexpr std::size_t kFileSize = 128;
    static constexpr std::size_t kSnameStart = 44;
    static constexpr std::size_t kSnameSize = 64;
    static constexpr std::size_t kMinReplyLength = 300;
    // The largest message the builder writes: the options field with its closing END.
    static constexpr std::size_t kMaxReplyLength = kOptionsStart + kOptionsRoom + 1;

    enum AddressField : int { kClientAddress = 0, kYourAddress = 1, kServerAddress = 2, kRelayAddress = 3 };
    enum OverloadStateValue : int { kOptionsOnly = 0, kFileInUse = 1, kSnameInUse = 2 };

    // `message` holds at least kMaxReplyLength bytes; `length` is the count received.
    CDHCPPacket(std::span<BYTE> message, std::size_t length);

    // Writes the dotted address (network order) into ciaddr, yiaddr, siaddr or giaddr.
    void SetAddressField(const std::string& address, AddressField field);
    std::string GetAddressField(AddressField field) const;
    void SetOp(BYTE op) { m_Message[0] = op; }

    // Zeroes the room left from WritePosition on and puts END at WritePosition.
    void ClearOptions();
    // Nothing when `code` was added before; otherwise the code is entered and the option written.
    void AddOption(BYTE code, BYTE length, const BYTE* data);
    // AddOption with its code, length and data; nothing for null.
    void AddOptionObject(const CDHCPOption* option);
    // A 4-byte option holding `value` in network order.
    void AddDwordOption(BYTE code, DWORD value);

    // Through the options field's END, at least kMinReplyLength.
    std::size_t ReplyLength() const;

    int GetOverloadState() const { return m_OverloadState; }
    std::size_t GetWritePosition() const { return m_WritePosition; }
    std::size_t GetFreeBytes() const { return m_FreeBytes; }
    bool HasCode(BYTE code) const { return m_CodesAdded.test(code); }
    std::size_t GetLength() const { return m_Length; }

  private:
    // Opens the field at `start` of `size` bytes for the options that follow.
    void OpenField(std::size_t start, std::size_t size);
    void WriteEnd() { m_Message[m_WritePosition] = 255; }

    std::span<BYTE> m_Message;
    std::size_t m_Length;
    int m_OverloadState = kOptionsOnly;
    std::size_t m_WritePosition = kOptionsStart;
    std::size_t m_OverloadValuePosition = 0;
    std::size_t m_FreeBytes = kOptionsRoom;
    std::bitset<256> m_CodesAdded;
};

}  // namespace kelvane
