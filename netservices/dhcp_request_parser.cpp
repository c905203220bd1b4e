/*
 * Reads a request datagram into its fields in one pass. WalkOptions does all bounds checking and
 * hands over complete options only, so KeepOption can rely on `size` readable bytes.
 * DHCPOptionsEnd runs the same walk with a visitor that does nothing, so both agree on where the
 * options end.
 */
#include "netservices/dhcp_request_parser.h"

#include <algorithm>
#include <functional>

#include "foundation/text_helpers.h"

namespace kelvane {

namespace {

constexpr std::size_t kOpOffset = 0;
constexpr std::size_t kHardwareLengthOffset = 2;
constexpr std::size_t kClientAddressOffset = 12;
constexpr std::size_t kRelayAddressOffset = 24;
constexpr std::size_t kHardwareAddressOffset = 28;
constexpr std::size_t kMaxHardwareLength = 16;

std::string DottedAt(const BYTE* bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

using OptionVisitor = std::function<void(BYTE code, const BYTE* data, std::size_t size)>;

// Visits every option of the options field; answers where the walk stopped (the END's offset, or
// `length`).
std::size_t WalkOptions(const BYTE* message, std::size_t length, const OptionVisitor& visit) {
    std::size_t at = kDHCPOptionsStart;
    while (at < length) {
        const BYTE code = message[at];
        if (code == kDHCPEnd) {
            return at;
        }
        if (code == kDHCPPad) {
            ++at;
            continue;
        }
        // The first test guards the read of the length byte in the second. In a datagram of 250
        // bytes, an option at 244 with 4 data bytes ends exactly at 250 and is visited; at 246 it
        // would need 252 and stops the walk.
        if (at + 1 >= length || at + 2 + message[at + 1] > length) {
            return length;  // its data would run past the datagram
        }
        visit(code, message + at + 2, message[at + 1]);
        // Moves on by at least 2 even for an option without data, so the walk always ends.
        at += 2 + message[at + 1];
    }
    return length;
}

void KeepOption(DHCPRequestFields& fields, BYTE code, const BYTE* data, std::size_t size) {
    // A repeated option replaces what the earlier one stored, even when the later one is malformed
    // and counts as absent.
    switch (code) {
        case kDHCPHostName:
            // The search stops at `size`, so a name without a NUL is kept whole.
            fields.m_HostName.assign(reinterpret_cast<const char*>(data),
                                     std::find(data, data + size, 0) - data);
            break;
        case kDHCPRequestedAddress:
            fields.m_RequestedAddress = size == 4 ? DottedAt(data) : std::string();
            break;
        case kDHCPServerIdentifier:
            fields.m_ServerIdentifier = size == 4 ? DottedAt(data) : std::string();
            break;
        case kDHCPMessageType:
            fields.m_MessageType = size > 0 ? data[0] : BYTE{kDHCPNoType};
            break;
        case kDHCPParameterList:
            fields.m_ParameterRequestList.assign(data, data + size);
            break;
        default:
            break;
    }
}

}  // namespace

std::optional<DHCPRequestFields> ParseDHCPRequest(const BYTE* message, std::size_t length) {
    // The length is tested first, so an empty datagram is not read. The 240 bytes also cover each
    // fixed field below, the last ending at 28 + 16 = 44.
    if (length < kDHCPOptionsStart || message[kOpOffset] != kBootRequest) {
        return std::nullopt;
    }
    DHCPRequestFields fields;
    fields.m_ClientAddress = DottedAt(message + kClientAddressOffset);
    fields.m_RelayAddress = DottedAt(message + kRelayAddressOffset);
    // The length byte comes from the client: 6 gives 12 hex digits, while 200 is cut to the 16
    // bytes the field holds.
    const std::size_t hardwareLength =
        std::min<std::size_t>(message[kHardwareLengthOffset], kMaxHardwareLength);
    BytesToHex(fields.m_HardwareAddress, message + kHardwareAddressOffset, hardwareLength);
    WalkOptions(message, length, [&fields](BYTE code, const BYTE* data, std::size_t size) {
        KeepOption(fields, code, data, size);
    });
    return fields;
}

// An option cut off by the datagram's end also gives `length`, even if its data contains a 255.
std::size_t DHCPOptionsEnd(const BYTE* message, std::size_t length) {
    return WalkOptions(message, length, [](BYTE, const BYTE*, std::size_t) {});
}

}  // namespace kelvane
