#pragma once
// The engine's services that the socket class calls upward: host resolution for connects and the
// name cache for reverse look-ups, which the engine's own host resolution asks first as well. The
// engine installs its resolver and the shared name cache (netservices/dns_cache.h) installs itself;
// until then the defaults serve: names resolve with the system's look-up (IPv4) and the cache knows
// nothing.
//
// Install before threads use sockets; the installed objects are not owned and must outlive their use.
// The services themselves are called from any thread.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

class SocketHostResolver {
  public:
    virtual ~SocketHostResolver() = default;
    // The IPv4 address (host order) of a dotted address or a name. Throws X1SocketException 10022
    // with the "HostnameLookupFailed" text when the name does not resolve.
    virtual DWORD ResolveHostOrThrow(const std::string& host) = 0;
};

class SocketNameCache {
  public:
    virtual ~SocketNameCache() = default;
    // The cached name of `address` (host order); false when none is cached.
    virtual bool LookupName(DWORD address, std::string& name) = 0;
    // The cached address (host order) of `name`; false when none is cached.
    virtual bool LookupAddress(const std::string& /*name*/, DWORD& /*address*/) { return false; }
    virtual void Add(const std::string& name, DWORD address) = 0;
    // The name that a reverse look-up of `address` found. It answers LookupName only: the owner of an
    // address chooses its reverse name, so it must never lead LookupAddress to that address. A cache
    // that keeps no reverse names does nothing.
    virtual void AddReverseName(const std::string& /*name*/, DWORD /*address*/) {}
};

SocketHostResolver& CurrentSocketHostResolver();
// Null installs the default again.
void SetSocketHostResolver(SocketHostResolver* resolver);

SocketNameCache& CurrentSocketNameCache();
void SetSocketNameCache(SocketNameCache* cache);

}  // namespace kelvane
