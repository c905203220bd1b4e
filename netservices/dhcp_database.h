#pragma once
// CDHCPDatabase: the whole configuration of one DHCP service: its scopes, reservations and global
// options, and which automatic features it allows. The reserved leases it makes live in the engine's
// lease table, reached through TheEngineContext().
//
// Automatic features (a scope made automatically, the router and DNS server options given
// automatically) are each allowed with OperatingMode 0, or with OperatingMode 1 when their AutoOptions
// bit (1, 2, 4) is set; any other OperatingMode allows none. A new database has AutoOptions 7.
//
// Registry form below its key ("<service key>\Database", RegistryKey): "OperatingMode",
// "AutoOptions" (REG_DWORD; a missing "AutoOptions" loads as 0), each scope under "Scopes\%010u",
// each reservation under "Reservations\<IPAddress>", the global options under "GlobalOptions". A
// save deletes "Scopes", "Reservations" and "GlobalOptions" before it writes them again, all in one
// registry transaction. A load adds to what is held: scopes and reservations are entered or replaced
// by key, others stay; a scope stored with ScopeID 0 is renumbered; a reservation whose IPAddress is
// not a dotted address is skipped.
//
// Archive form: OperatingMode, AutoOptions (32 bits each), the scopes as a CDHCPScope map, the
// reservations as a CDHCPReservation map, the global options. A load is parsed whole into a scratch
// copy first: an archive that ends early or is malformed, or that names a reservation whose key or
// IPAddress is not the same dotted address, throws CArchiveException and leaves the database as it
// was. Then it is applied: held scopes the archive lacks are removed (RemoveScope), the others are
// updated in place or added; held reservations the archive lacks are removed (RemoveReservation), new
// ones are added (AddReservation), the others are updated in place; the global options follow the
// archive's.
//
// Ownership: the database owns its scopes, reservations and options. Pointers from the Find
// operations stay valid while the caller holds the map's lock (ScopesLock, ReservationsLock).
//
// Threads: the DHCP service's thread, administration sessions and the engine thread use the
// database at once. Lock order: the Scopes lock, then the Reservations lock, then the lease table;
// both map locks come before a registry transaction. Every lock is held by a guard, so an exception
// releases them all.

#include <mutex>
#include <string>
#include <vector>

#include "engine/dhcp_lease_table.h"
#include "foundation/object.h"
#include "netservices/dhcp_client_options.h"
#include "netservices/dhcp_option.h"
#include "netservices/dhcp_reservation.h"
#include "netservices/dhcp_scope.h"
#include "platform/win_types.h"

namespace kelvane {

// What a lease offer is asked with, as dotted texts.
struct DHCPOfferRequest {
    // The local address of the socket that received the request.
    std::string m_InterfaceAddress;
    // "0.0.0.0" when the client asks for none.
    std::string m_WantedAddress = "0.0.0.0";
    std::string m_HostName;
    std::string m_HardwareAddress;
    // giaddr: "0.0.0.0" when the request was not relayed.
    std::string m_RelayAddress = "0.0.0.0";
    // The datagram's source address.
    std::string m_SenderAddress = "0.0.0.0";
};

struct DHCPDatabaseFields {
    // The owning service's name, for the registry key of a scope made automatically; neither form
    // holds it.
    std::string m_ServiceName;
    // 0 automatic, 1 automatic features chosen by AutoOptions, any other value none.
    DWORD m_OperatingMode = 0;
    DWORD m_AutoOptions = 7;
};

class CDHCPDatabase : public CObject {
    KELVANE_DECLARE_DYNCREATE(CDHCPDatabase)

  public:
    static constexpr DWORD kAutoScope = 1;
    static constexpr DWORD kAutoRouter = 2;
    static constexpr DWORD kAutoDNS = 4;

    CDHCPDatabase() = default;
    explicit CDHCPDatabase(std::string serviceName) { m_Settings.m_ServiceName = std::move(serviceName); }
    CDHCPDatabase(const CDHCPDatabase&) = delete;
    CDHCPDatabase& operator=(const CDHCPDatabase&) = delete;

    // "<serviceKey>\Database".
    static std::string RegistryKey(const std::string& serviceKey);

    std::string GetServiceName() const;
    void SetServiceName(const std::string& name);
    DHCPDatabaseFields GetSettings() const;
    // OperatingMode and AutoOptions; the service name stays.
    void SetSettings(const DHCPDatabaseFields& settings);

    bool AllowsAutoScope() const { return Allows(kAutoScope); }
    bool AllowsAutoRouter() const { return Allows(kAutoRouter); }
    bool AllowsAutoDNS() const { return Allows(kAutoDNS); }

    // ---- Scopes ----
    // Numbers a scope of ScopeID 0 (NextScopeID) and enters it under its ScopeID, deleting another
    // scope that held the key. Answers the scope entered.
    CDHCPScope& AddScope(std::unique_ptr<CDHCPScope> scope);
    // Removes and deletes the scope, every reservation of it (RemoveReservation) and every lease of
    // the engine's table of that scope; nothing when there is no such scope. The reservations and
    // leases are collected first and removed after the walks.
    void RemoveScope(DWORD scopeID);
    CDHCPScope* FindScope(DWORD scopeID) const;
    // The largest ScopeID held plus 1; 1 for none.
    DWORD NextScopeID() const;

    // ---- Reservations ----
    // Enters it under its IPAddress (deleting a reservation that held the key), and gives the address
    // a reserved lease in the engine's table when it has no lease. Answers the reservation entered.
    CDHCPReservation& AddReservation(std::unique_ptr<CDHCPReservation> reservation);
    // Removes the reservation of `address`, deletes the engine's lease of that address with its
    // registry key and deletes the reservation; nothing when there is none.
    void RemoveReservation(const std::string& address);
    CDHCPReservation* FindReservationByAddress(const std::string& address) const;
    // The first reservation, in address-text order, that Matches; null when none does.
    CDHCPReservation* FindReservationForClient(const std::string& hostName,
                                               const std::string& hardwareAddress) const;

    // ---- Address choice and client options (dhcp_address_choice.cpp) ----
    // The reservation's option of `code`, else the scope's, else the global one; null when none.
    // The caller holds the locks of the containers (BuildClientOptions does).
    const CDHCPOption* FindOption(BYTE code, const CDHCPScope* scope,
                                  const CDHCPReservation* reservation) const;
    // Fills `out` with the options of codes 1 to 61 that a client with `lease` receives.
    void BuildClientOptions(CDHCPClientOptions& out, const CDHCPLease& lease) const;
    // The lease to offer or confirm to the client, entered in the engine's table; null when none can
    // be made. Decides under the Scopes lock and pings with no lock held (DHCPOfferPings). A scope
    // made automatically is written to the registry at once.
    LeaseRef MakeOffer(const DHCPOfferRequest& request);
    // Deletes the client's lease from the engine's table, if it has one.
    void DropClientLease(const std::string& hostName, const std::string& hardwareAddress);

    // The locks of the maps, for callers that walk them or keep pointers from the Find operations.
    std::unique_lock<const CLockableMap> ScopesLock() const { return std::unique_lock(Scopes()); }
    std::unique_lock<const CLockableMap> ReservationsLock() const { return std::unique_lock(Reservations()); }
    const CLockableMap& Scopes() const { return m_Scopes; }
    const CLockableMap& Reservations() const { return m_Reservations; }

    // Throws CArchiveException (see above).
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key);
    virtual void LoadFromRegistry(const std::string& key);

    CDHCPOptionsContainer m_GlobalOptions;

  private:
    bool Allows(DWORD feature) const;
    // One decision of MakeOffer under the Scopes lock. Throws DHCPOfferPings::PingPending.
    LeaseRef DecideOffer(const DHCPOfferRequest& request, const DHCPOfferPings& pings);
    // Steps 5 to 8: an address of a scope bound to the interface, or of the automatic scope.
    LeaseRef OfferFromScopes(const DHCPOfferRequest& request, bool hadReservation,
                             const DHCPOfferPings& pings);
    // The automatic scope for the request's interface, added and saved.
    CDHCPScope& MakeAutomaticScope(const DHCPOfferRequest& request);
    void Store(CArchive& ar);
    void Load(CArchive& ar);
    // The archive's scopes applied under the Scopes lock.
    void MergeScopes(CDHCPScopeMap& read);
    // The archive's reservations applied under the Reservations lock.
    void MergeReservations(CDHCPReservationMap& read);
    void LoadScopes(const std::string& key);
    void LoadReservations(const std::string& key);

    mutable std::mutex m_SettingsMutex;
    DHCPDatabaseFields m_Settings;  // under m_SettingsMutex
    CDHCPScopeMap m_Scopes;
    CDHCPReservationMap m_Reservations;
};

}  // namespace kelvane
