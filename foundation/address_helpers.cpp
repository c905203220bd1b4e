#include "foundation/address_helpers.h"

#include <cstdio>

namespace kelvane {

namespace {

constexpr DWORD kAllBits = 0xFFFFFFFFu;
constexpr DWORD kLoopback = 0x7F000001u;

bool InNetwork(DWORD address, DWORD network, DWORD mask) {
    return (address & mask) == network;
}

}  // namespace

bool IsPrivateAddress(DWORD address) {
    return InNetwork(address, 0x0A000000u, 0xFF000000u) || InNetwork(address, 0xAC100000u, 0xFFF00000u) ||
           InNetwork(address, 0xC0A80000u, 0xFFFF0000u) || address == kLoopback;
}

DWORD ClassfulNetMask(DWORD address) {
    if ((address & 0x80000000u) == 0) {
        return 0xFF000000u;
    }
    if ((address & 0xC0000000u) == 0x80000000u) {
        return 0xFFFF0000u;
    }
    if ((address & 0xE0000000u) == 0xC0000000u) {
        return 0xFFFFFF00u;
    }
    return 0xFFFFFFE0u;
}

bool SameClassfulNetwork(DWORD a, DWORD b) {
    DWORD mask = ClassfulNetMask(a);
    return (a & mask) == (b & mask);
}

DWORD StringToHostAddress(std::string_view text) {
    DWORD address = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return kAllBits;
            }
            ++pos;
        }
        std::size_t start = pos;
        DWORD value = 0;
        // Stopping after three digits keeps `value` below 1000; a fourth digit then fails the test
        // for the dot or for the end of the text.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<DWORD>(text[pos] - '0');
            ++pos;
        }
        if (pos == start || value > 255) {
            return kAllBits;
        }
        address = (address << 8) | value;
    }
    return pos == text.size() ? address : kAllBits;
}

void HostAddressToString(DWORD address, std::string& text) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    text = buffer;
}

bool IsDottedHostAddress(std::string_view text) {
    std::string again;
    HostAddressToString(StringToHostAddress(text), again);
    return again == text && text != "255.255.255.255";
}

}  // namespace kelvane
