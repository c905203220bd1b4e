/*
 * Writes reply fields and options straight into the message buffer. AddOption does the placing:
 * the write position stays on the current field's END, which the next option overwrites, and the
 * free count excludes that END byte. The overload state only moves forward, from options to file
 * to sname. ClearOptions belongs before the first option, because a reply padded to 300 bytes
 * could otherwise carry leftovers of the request.
 */
#include "netservices/dhcp_packet.h"

#include <algorithm>
#include <cstring>

#include "foundation/address_helpers.h"
#include "netservices/dhcp_option.h"

namespace kelvane {

namespace {

// The four addresses lie side by side, 4 bytes each, in enum order: kRelayAddress (3) is at 12 + 4
// * 3 = 24.
constexpr std::size_t kAddressFieldsStart = 12;
constexpr BYTE kOverloadCode = 52;
constexpr BYTE kOverloadFile = 1;
constexpr BYTE kOverloadFileAndSname = 3;

}  // namespace

CDHCPPacket::CDHCPPacket(std::span<BYTE> message, std::size_t length)
    : m_Message(message), m_Length(length) {}

void CDHCPPacket::SetAddressField(const std::string& address, AddressField field) {
    const DWORD value = StringToHostAddress(address);
    BYTE* at = m_Message.data() + kAddressFieldsStart + 4 * static_cast<std::size_t>(field);
    at[0] = static_cast<BYTE>(value >> 24);
    at[1] = static_cast<BYTE>(value >> 16);
    at[2] = static_cast<BYTE>(value >> 8);
    at[3] = static_cast<BYTE>(value);
}

std::string CDHCPPacket::GetAddressField(AddressField field) const {
    const BYTE* at = m_Message.data() + kAddressFieldsStart + 4 * static_cast<std::size_t>(field);
    std::string text;
    HostAddressToString(static_cast<DWORD>(at[0]) << 24 | static_cast<DWORD>(at[1]) << 16 |
                            static_cast<DWORD>(at[2]) << 8 | at[3],
                        text);
    return text;
}

void CDHCPPacket::ClearOptions() {
    std::memset(m_Message.data() + m_WritePosition, 0, m_FreeBytes);
    WriteEnd();
}

void CDHCPPacket::OpenField(std::size_t start, std::size_t size) {
    m_WritePosition = start;
    std::memset(m_Message.data() + start, 0, size);
    WriteEnd();
    // One byte is held back for END, leaving 127 for options in file and 63 in sname.
    m_FreeBytes = size - 1;
}

void CDHCPPacket::AddOption(BYTE code, BYTE length, const BYTE* data) {
    if (m_CodesAdded.test(code)) {
        return;
    }
    // Entered before the room is known, so a dropped option still blocks a later, shorter one of
    // the same code.
    m_CodesAdded.set(code);
    const std::size_t needed = std::size_t{length} + 2;
    // The extra 3 bytes keep room for option 52. An option needing 6 stays here with 9 bytes free
    // and leaves exactly 3; with 8 free it goes to the file field.
    if (m_OverloadState == kOptionsOnly && m_FreeBytes < needed + 3) {
        // Option 52 and the END after it take the last bytes of the options field.
        BYTE* at = m_Message.data() + m_WritePosition;
        at[0] = kOverloadCode;
        at[1] = 1;
        at[2] = kOverloadFile;
        at[3] = 255;
        m_OverloadValuePosition = m_WritePosition + 2;
        OpenField(kFileStart, kFileSize);
        m_OverloadState = kFileInUse;
    }
    // Also taken by an option too large for an empty file field. There is no way back, so later
    // options do not use room left in file.
    if (m_OverloadState == kFileInUse && m_FreeBytes < needed) {
        m_Message[m_OverloadValuePosition] = kOverloadFileAndSname;
        OpenField(kSnameStart, kSnameSize);
        m_OverloadState = kSnameInUse;
    }
    if (m_FreeBytes < needed) {
        return;  // fits nowhere
    }
    BYTE* at = m_Message.data() + m_WritePosition;
    at[0] = code;
    at[1] = length;
    std::copy_n(data, length, at + 2);
    m_WritePosition += needed;
    m_FreeBytes -= needed;
    WriteEnd();
}

void CDHCPPacket::AddOptionObject(const CDHCPOption* option) {
    if (option != nullptr) {
        AddOption(option->m_Code, option->m_Length, option->m_Data.data());
    }
}

void CDHCPPacket::AddDwordOption(BYTE code, DWORD value) {
    const BYTE data[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    AddOption(code, 4, data);
}

std::size_t CDHCPPacket::ReplyLength() const {
    // With the file field in use, the options field ends with the END after option 52.
    const std::size_t end = m_OverloadState == kOptionsOnly ? m_WritePosition : m_OverloadValuePosition + 1;
    // `end` is an offset, hence the 1 added. An END at 250 gives 251, raised to 300; an END at
    // 547, the last possible, gives 548.
    return std::max(end + 1, kMinReplyLength);
}

}  // namespace kelvane
