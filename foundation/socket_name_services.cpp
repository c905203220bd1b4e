/*
 * Keeps process-wide pointers to the host resolver and the name cache that sockets use. The
 * getters answer the installed object, or a built-in default while the pointer is null, so callers
 * need no null test.
 */
#include "foundation/socket_name_services.h"

#include <atomic>

#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace {

class SystemHostResolver final : public SocketHostResolver {
  public:
    DWORD ResolveHostOrThrow(const std::string& host) override {
        // As the platform's inet_addr: "255.255.255.255" cannot be told from a failure, so it goes to
        // the name look-up, which answers it all the same.
        DWORD address = SocketParseAddress(host.c_str());
        // The look-up runs just for text that did not parse, and supplies the address itself.
        if (address == SOCKET_ADDRESS_NONE && SocketResolveName(host.c_str(), &address) != 0) {
            WSASetLastError(WSAEINVAL);
            throw X1SocketException(WSAEINVAL, HostnameLookupFailedText(host).c_str());
        }
        return SocketAddressToHostOrder(address);
    }
};

class EmptyNameCache final : public SocketNameCache {
  public:
    bool LookupName(DWORD, std::string&) override { return false; }
    void Add(const std::string&, DWORD) override {}
};

SystemHostResolver systemResolver;
EmptyNameCache emptyCache;
// Constant-initialised before constructors run, so an object installed from another file's static
// constructor is not overwritten here.
std::atomic<SocketHostResolver*> installedResolver{nullptr};
std::atomic<SocketNameCache*> installedCache{nullptr};

}  // namespace

SocketHostResolver& CurrentSocketHostResolver() {
    // One load serves both the test and the answer, so a concurrent change cannot slip a null in
    // between.
    SocketHostResolver* resolver = installedResolver.load();
    return resolver != nullptr ? *resolver : systemResolver;
}

void SetSocketHostResolver(SocketHostResolver* resolver) {
    installedResolver.store(resolver);
}

SocketNameCache& CurrentSocketNameCache() {
    SocketNameCache* cache = installedCache.load();
    return cache != nullptr ? *cache : emptyCache;
}

void SetSocketNameCache(SocketNameCache* cache) {
    installedCache.store(cache);
}

}  // namespace kelvane
