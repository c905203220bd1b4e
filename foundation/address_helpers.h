#pragma once
// IPv4 address tests and conversions. Addresses are host-order: the most significant byte is the
// first number of the dotted form. Nothing here throws; any thread may call.

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace kelvane {

// True for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and for 127.0.0.1 alone (no other loop-back
// address).
bool IsPrivateAddress(DWORD address);

// The mask of the address's class: A 255.0.0.0, B 255.255.0.0, C 255.255.255.0, anything else
// 255.255.255.224.
DWORD ClassfulNetMask(DWORD address);

// True when `a` and `b` agree under the classful mask of `a`.
bool SameClassfulNetwork(DWORD a, DWORD b);

// The address of a dotted text of four decimal numbers 0 to 255; all bits set (255.255.255.255) for
// a text that does not convert.
DWORD StringToHostAddress(std::string_view text);

// The dotted text "%u.%u.%u.%u", most significant byte first.
void HostAddressToString(DWORD address, std::string& text);

// Whether `text` is exactly the dotted form of an address (no leading zeros, no spaces), other than
// 255.255.255.255; such texts are safe as registry keys.
bool IsDottedHostAddress(std::string_view text);

}  // namespace kelvane
