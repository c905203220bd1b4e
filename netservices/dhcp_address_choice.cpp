// Which address a DHCP client gets, and which options: the address-choice operations of CDHCPScope
// and CDHCPDatabase.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "engine/engine_context.h"
#include "engine/service.h"
#include "foundation/address_helpers.h"
#include "netservices/dhcp_database.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace texts = netservices_texts;

namespace {

// Turns a client's request into a lease, and a lease into the options sent with it. One pass of
// DecideOffer tries, in order, the lease the client holds, its reservation, the address it wants,
// a free or long-expired address of a scope on the interface, and last a scope made on the spot. A
// pass that needs an unknown echo result leaves by exception; MakeOffer then pings with the locks
// released and starts a new pass. What a pass has already changed in the maps or the lease table
// stays, so the next one must be able to start from there.
constexpr const char* kNoAddress = "0.0.0.0";
// Inclusive upper end of the codes BuildClientOptions collects: an option configured under 62 or
// more is not among them.
constexpr BYTE kLastClientOption = 61;
// With this many interfaces (the loop-back one and more than one other) the gateway routes for the
// LAN, so it names itself as the router.
constexpr std::size_t kRoutingInterfaceCount = 3;

// Scopes calculate with numbers, while leases and reservations are looked up by dotted text; this
// is the bridge between the two.
std::string AddressText(DWORD address) {
    std::string text;
    HostAddressToString(address, text);
    return text;
}

bool HasOctet255(DWORD address) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (((address >> shift) & 0xFF) == 0xFF) {
            return true;
        }
    }
    return false;
}

// A 4-byte option holding `address` (host order) in network order.
std::unique_ptr<CDHCPOption> AddressOption(BYTE code, DWORD address) {
    // Shifting gives the same bytes whatever the host's byte order: 0xC0A8010A becomes C0 A8 01
    // 0A, which is 192.168.1.10.
    const BYTE data[4] = {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                          static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)};
    return std::make_unique<CDHCPOption>(code, BYTE{4}, data);
}

LeaseRef NewLease(const std::string& address, DWORD scopeID, DWORD duration, DWORD status,
                  const DHCPOfferRequest& request) {
    auto lease = std::make_shared<CDHCPLease>(address, scopeID, request.m_HostName, request.m_HardwareAddress,
                                              duration, status);
    // Entered before it is returned, so the next decision already sees the address as taken and
    // finds the client by its host name and hardware address.
    TheEngineContext().AddLease(lease);
    return lease;
}

LeaseRef NewOffer(const std::string& address, const CDHCPScope& scope, const DHCPOfferRequest& request) {
    return NewLease(address, scope.m_ScopeID, scope.m_LeaseDuration, kLeaseOffered, request);
}

// Whether another client holds a live lease of `address`: granting it would take the address from
// under that client.
bool HeldByAnotherClient(const std::string& address) {
    EngineContext& engine = TheEngineContext();
    // The client itself is not compared. DecideOffer has by now returned or deleted the lease it
    // found for the client, so one still found here counts as somebody else's.
    const LeaseRef lease = engine.FindLeaseByAddress(address);
    if (!lease) {
        return false;
    }
    const CDHCPLease held = engine.LeaseSnapshot(*lease);
    return held.m_ClientStatus != kLeaseFree && !held.IsExpired();
}

}  // namespace

// ---- CDHCPScope ----

bool CDHCPScope::IsAvailable(DWORD address) const {
    // An exclusion overrides the range. The gateway's own addresses are tested separately because
    // they can lie inside it, as the interface address does in an automatic scope that was not
    // relayed.
    return m_InclusionRange.Contains(address) && !IsExcluded(address) &&
           !TheEngineContext().IsOwnAddress(AddressText(address));
}

bool CDHCPScope::CanGrantAddress(DWORD wanted, DWORD network, DWORD sender,
                                 const DHCPOfferPings& pings) const {
    return ((wanted ^ network) & m_NetMask) == 0 && IsAvailable(wanted) &&
           (wanted == sender || !pings.Answers(wanted));
}

// Takes the first free address at once, but only remembers expired leases: the one expired longest
// is used when the walk ends without a free address. `address` is written only when the answer is
// true.
bool CDHCPScope::PickFreeAddress(DWORD network, std::string& address, const DHCPOfferPings& pings) const {
    if (!m_InclusionRange.ReachesNetwork(network, m_NetMask) ||
        m_InclusionRange.m_StartAddress > m_InclusionRange.m_EndAddress) {
        return false;
    }
    EngineContext& engine = TheEngineContext();
    LeaseRef best;
    // The comparison below is strict, so of two leases equally old the lower address stays, and
    // one that expired zero seconds ago is not chosen.
    DWORD bestAge = 0;
    // 64 bits, so that a range ending at 255.255.255.255 ends.
    for (std::uint64_t next = m_InclusionRange.m_StartAddress; next <= m_InclusionRange.m_EndAddress;
         ++next) {
        const auto candidate = static_cast<DWORD>(next);
        if (HasOctet255(candidate) || (candidate & 0xFF) == 0 || IsExcluded(candidate)) {
            continue;
        }
        const std::string text = AddressText(candidate);
        const LeaseRef lease = engine.FindLeaseByAddress(text);
        const CDHCPLease held = lease ? engine.LeaseSnapshot(*lease) : CDHCPLease();
        // A free lease (an offer that expired) holds nothing: its address is back in the pool.
        if (!lease || held.m_ClientStatus == kLeaseFree) {
            // Only an address without a live or expired lease gets this far, so leased addresses
            // cost no echo. One that answers is in use without a lease and is passed over.
            if (!engine.IsOwnAddress(text) && !pings.Answers(candidate)) {
                address = text;
                return true;
            }
            continue;
        }
        // With leases that expired 60 and 3600 seconds ago, the second wins: its client is the
        // least likely to return.
        if (held.IsExpired() && held.SecondsSinceExpiry() > bestAge) {
            best = lease;
            bestAge = held.SecondsSinceExpiry();
        }
    }
    if (!best) {
        return false;
    }
    // The old lease has to go before the caller enters a new one for the same address. `best`
    // keeps the object alive while its text is copied.
    address = best->m_IPAddress;
    engine.DeleteLease(address);
    return true;
}

// ---- CDHCPDatabase ----

const CDHCPOption* CDHCPDatabase::FindOption(BYTE code, const CDHCPScope* scope,
                                             const CDHCPReservation* reservation) const {
    // The first level that has the code wins outright; values of several levels are not combined.
    // A null reservation or scope just skips its level.
    if (reservation != nullptr) {
        if (const CDHCPOption* option = reservation->m_Options.GetOption(code)) {
            return option;
        }
    }
    if (scope != nullptr) {
        if (const CDHCPOption* option = scope->m_Options.GetOption(code)) {
            return option;
        }
    }
    return m_GlobalOptions.GetOption(code);
}

void CDHCPDatabase::BuildClientOptions(CDHCPClientOptions& out, const CDHCPLease& lease) const {
    // The borrowed pointers go before the locks that keep them valid, and the container locks
    // before the map locks, the reverse of the order they are taken in.
    out.m_Options.clear();
    out.m_ContainerLocks.clear();
    out.m_MapLocks.clear();
    // Lock order: Scopes, Reservations, then the option containers.
    out.m_MapLocks.emplace_back(m_Scopes);
    out.m_MapLocks.emplace_back(m_Reservations);
    const CDHCPLease held = TheEngineContext().LeaseSnapshot(lease);
    // These lookups come after both map locks, which `out` keeps, so the pointers remain valid
    // after this method returns.
    const CDHCPReservation* reservation = FindReservationByAddress(held.m_IPAddress);
    const CDHCPScope* scope = FindScope(held.m_ScopeID);
    // Constructing the element takes the lock. If the vector grows, the locks are moved, not
    // released.
    out.m_ContainerLocks.emplace_back(m_GlobalOptions);
    if (scope != nullptr) {
        out.m_ContainerLocks.emplace_back(scope->m_Options);
    }
    if (reservation != nullptr) {
        out.m_ContainerLocks.emplace_back(reservation->m_Options);
    }
    for (BYTE code = 1; code <= kLastClientOption; ++code) {
        if (const CDHCPOption* option = FindOption(code, scope, reservation)) {
            out.m_Options.push_back(option);
        }
    }
}

void CDHCPDatabase::DropClientLease(const std::string& hostName, const std::string& hardwareAddress) {
    EngineContext& engine = TheEngineContext();
    // Found by the client's keys but deleted by address. The reference held here keeps the lease,
    // and so its address text, alive during the call.
    if (const LeaseRef lease = engine.FindLeaseByKeys(hostName, hardwareAddress)) {
        engine.DeleteLease(lease->m_IPAddress);
    }
}

LeaseRef CDHCPDatabase::MakeOffer(const DHCPOfferRequest& request) {
    // Lives across the passes, so an answer obtained for one is known to the next, but not beyond
    // this request.
    DHCPOfferPings pings;
    for (;;) {
        try {
            // Each pass decides afresh, because leases and scopes may have changed while the locks
            // were free. If the first two free addresses of a range answer and the third is
            // silent, that makes three pings and four passes.
            return DecideOffer(request, pings);
        } catch (const DHCPOfferPings::PingPending& pending) {
            // The decision's locks are released: the echo waits for nobody else.
            pings.Ping(pending.m_Address);
        }
    }
}

LeaseRef CDHCPDatabase::DecideOffer(const DHCPOfferRequest& request, const DHCPOfferPings& pings) {
    // Held for the whole pass, OfferFromScopes included, so the scope pointers and references used
    // there stay valid.
    std::lock_guard scopes(m_Scopes);
    EngineContext& engine = TheEngineContext();
    const LeaseRef lease = engine.FindLeaseByKeys(request.m_HostName, request.m_HardwareAddress);
    // A copy, because the Reservations lock is released at the end of the block and
    // RemoveReservation may delete the original further down.
    std::optional<DHCPReservationFields> reservation;
    {
        std::lock_guard reservations(m_Reservations);
        if (const CDHCPReservation* found =
                FindReservationForClient(request.m_HostName, request.m_HardwareAddress)) {
            reservation = static_cast<const DHCPReservationFields&>(*found);
        }
    }
    // Remembered separately, since `reservation` may be reset below while OfferFromScopes still
    // has to know that there was one.
    const bool hadReservation = reservation.has_value();
    // The client's lease: kept, renewed, or deleted before a new one is made.
    if (lease) {
        const CDHCPLease held = engine.LeaseSnapshot(*lease);
        // The reservation's scope takes precedence over the scope the lease was made in.
        const CDHCPScope* scope = FindScope(reservation ? reservation->m_ScopeID : held.m_ScopeID);
        if (reservation && held.m_IPAddress == reservation->m_IPAddress) {
            if (scope != nullptr && scope->m_Enabled == 0) {
                return nullptr;
            }
            if (scope != nullptr && scope->m_BoundInterface == request.m_InterfaceAddress) {
                return lease;
            }
            if (scope == nullptr) {
                // The reservation points to a scope that no longer exists. Removing it also
                // deletes the lease, and the reset makes the client continue without a
                // reservation.
                RemoveReservation(reservation->m_IPAddress);
                reservation.reset();
            }
        } else if (!reservation && held.m_IPAddress == request.m_WantedAddress && scope != nullptr &&
                   scope->m_BoundInterface == request.m_InterfaceAddress && scope->m_Enabled != 0) {
            // Read from the scope again, so a lease duration changed since the last grant takes
            // effect at this renewal.
            const DWORD duration = scope->m_LeaseDuration;
            engine.ChangeLease(lease, [duration](CDHCPLease& renewed) {
                renewed.m_LeaseDuration = duration;
                renewed.Renew(0);
            });
            return lease;
        } else if (!reservation && held.m_ClientStatus == kLeaseOffered) {
            // An outstanding offer is repeated, so a client that asks again does not use up a
            // second address.
            return lease;
        }
        // What is left no longer suits, for example a client bound to .20 that now wants .30. The
        // old lease goes first, or the client would have two under the same keys.
        if (reservation || !hadReservation) {
            // (A reservation removed above has deleted the lease with it.)
            engine.DeleteLease(held.m_IPAddress);
        }
    }
    // The client's reservation, on this interface or (enabled) elsewhere.
    if (reservation) {
        const CDHCPScope* scope = FindScope(reservation->m_ScopeID);
        if (scope == nullptr) {
            // The client goes on as an ordinary one, but with `hadReservation` still true it gets
            // an address from a pool, not the one it asks for.
            RemoveReservation(reservation->m_IPAddress);
        } else if (scope->m_BoundInterface == request.m_InterfaceAddress) {
            return scope->m_Enabled != 0 ? NewLease(reservation->m_IPAddress, reservation->m_ScopeID,
                                                    CDHCPLease::kNeverExpires, kLeaseReserved, request)
                                         : nullptr;
        } else if (scope->m_Enabled == 0) {
            // A disabled scope silences its reserved clients on other interfaces too. An enabled
            // one elsewhere lets them go on to this interface's scopes.
            return nullptr;
        }
    }
    return OfferFromScopes(request, hadReservation, pings);
}

LeaseRef CDHCPDatabase::OfferFromScopes(const DHCPOfferRequest& request, bool hadReservation,
                                        const DHCPOfferPings& pings) {
    const bool relayed = request.m_RelayAddress != kNoAddress;
    // For a relayed request the relay stands in the client's network, so its address, not the
    // gateway's, decides which ranges fit.
    const DWORD network = StringToHostAddress(relayed ? request.m_RelayAddress : request.m_InterfaceAddress);
    const DWORD wanted = StringToHostAddress(request.m_WantedAddress);
    const DWORD sender = StringToHostAddress(request.m_SenderAddress);
    bool wantedReserved = hadReservation;
    {
        std::lock_guard reservations(m_Reservations);
        wantedReserved = wantedReserved || FindReservationByAddress(request.m_WantedAddress) != nullptr;
    }
    const bool mayGrantWanted = request.m_WantedAddress != kNoAddress && !wantedReserved &&
                                !HeldByAnotherClient(request.m_WantedAddress);
    const auto boundHere = [&request](const CDHCPScope& scope) {
        return scope.m_BoundInterface == request.m_InterfaceAddress;
    };
    if (mayGrantWanted) {
        for (const auto& [key, element] : m_Scopes.GetElements()) {
            const auto& scope = static_cast<const CDHCPScope&>(*element);
            if (boundHere(scope) && scope.CanGrantAddress(wanted, network, sender, pings)) {
                // A disabled scope that could grant the wanted address ends the search without an
                // offer; later scopes are not tried.
                return scope.m_Enabled != 0 ? NewOffer(request.m_WantedAddress, scope, request) : nullptr;
            }
        }
    }
    std::string address;
    for (const auto& [key, element] : m_Scopes.GetElements()) {
        const auto& scope = static_cast<const CDHCPScope&>(*element);
        // Here a disabled scope is merely skipped. It is tested before the pick, because
        // PickFreeAddress may delete an expired lease.
        if (boundHere(scope) && scope.m_Enabled != 0 && scope.PickFreeAddress(network, address, pings)) {
            return NewOffer(address, scope, request);
        }
    }
    if (!AllowsAutoScope()) {
        return nullptr;
    }
    // The scope is in the map before any echo is asked for. If a test below ends the pass, the
    // next one finds it in the loops above, bound to this interface and enabled, and need not make
    // it again.
    const CDHCPScope& automatic = MakeAutomaticScope(request);
    if (mayGrantWanted && automatic.CanGrantAddress(wanted, network, sender, pings)) {
        return NewOffer(request.m_WantedAddress, automatic, request);
    }
    if (automatic.PickFreeAddress(network, address, pings)) {
        return NewOffer(address, automatic, request);
    }
    return nullptr;
}

CDHCPScope& CDHCPDatabase::MakeAutomaticScope(const DHCPOfferRequest& request) {
    const bool relayed = request.m_RelayAddress != kNoAddress;
    const DWORD interfaceAddress = StringToHostAddress(request.m_InterfaceAddress);
    const DWORD base = relayed ? StringToHostAddress(request.m_RelayAddress) : interfaceAddress;
    DHCPScopeFields fields;
    fields.m_ScopeID = NextScopeID();
    fields.m_BoundInterface = request.m_InterfaceAddress;
    fields.m_Enabled = 1;
    fields.m_NetMask = ClassfulNetMask(base);
    auto scope = std::make_unique<CDHCPScope>(fields);
    if (AllowsAutoRouter()) {
        // The NAT driver is not part of this gateway: only the interface count makes it a router.
        if (relayed) {
            // For relayed clients the relay is the router they can reach directly.
            scope->m_Options.SetOption(AddressOption(3, base));
        } else if (TheEngineContext().GetInterfaceTable().size() >= kRoutingInterfaceCount) {
            scope->m_Options.SetOption(AddressOption(3, interfaceAddress));
        }
    }
    if (AllowsAutoDNS()) {
        scope->m_Options.SetOption(AddressOption(6, interfaceAddress));
    }
    scope->m_InclusionRange = CIPRange((fields.m_NetMask & base) + 1, (~fields.m_NetMask | base) - 1);
    scope->AddExclusion(CIPRange(base, 0));
    CDHCPScope& added = AddScope(std::move(scope));
    char scopeKey[16];
    std::snprintf(scopeKey, sizeof scopeKey, texts::kDHCPScopeKeyFormat, added.m_ScopeID);
    // Saved under the same key SaveToRegistry uses for this scope, so a later load brings it back
    // with its number.
    added.SaveToRegistry(RegistryKey(std::string(kServicesKey) + "\\" + GetServiceName()) + "\\" +
                         texts::kDHCPScopesKey + "\\" + scopeKey);
    return added;
}

}  // namespace kelvane
