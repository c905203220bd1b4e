#pragma once
// The engine operations that the SOCKS session uses, in one place: name resolution, the
// own-address test, the dial-on-demand gate and the machine's log-on.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

class CSession;
class DialingSession;

namespace socks_engine {

// The name cache's address, a dotted text's or the system's look-up; 0xFFFFFFFF for none.
DWORD ResolveHost(const std::string& host);
// Whether `address` (host order) is the gateway's: all of 127.0.0.0/8, 0.0.0.0/8 and the addresses
// of its interfaces.
bool IsOwnHostAddress(DWORD address);
// May dial and wait; throws X1SocketException.
void CheckDialOnDemand(DialingSession& session);
// Makes `name` the user of `session`'s machine at level 1 (event 72), when the machine is still
// there.
void LogOnMachineUser(CSession& session, const std::string& name);

}  // namespace socks_engine
}  // namespace kelvane
