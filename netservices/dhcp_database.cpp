/*
 * Holds the DHCP configuration in maps with text keys and moves it to and from an archive or the
 * registry. Both kinds of load enter new scopes and reservations through the same operations as
 * live changes, so scopes get their numbers and reservations their leases either way. The locks
 * must be recursive, because a merge calls RemoveScope, which calls RemoveReservation, and these
 * lock again what their caller already holds. The settings have a mutex of their own and are
 * copied out, so reading them needs no map lock.
 */
#include "netservices/dhcp_database.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <exception>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/archive.h"
#include "foundation/settings_table.h"
#include "netservices/netservices_texts.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = netservices_texts;

KELVANE_IMPLEMENT_DYNCREATE(CDHCPDatabase, CObject, 1)

namespace {

using Row = SettingRow<DHCPDatabaseFields>;

// One table drives the archive and the registry, reading and writing alike. The service name has
// no row, so loaded settings carry an empty one; SetSettings allows for that.
constexpr std::array<Row, 2> kDatabaseRows = {
    DwordSetting(texts::kDHCPOperatingModeValue, &DHCPDatabaseFields::m_OperatingMode, 0, 0),
    // A database stored before the automatic features could be chosen has none of them chosen.
    DwordSetting(texts::kDHCPAutoOptionsValue, &DHCPDatabaseFields::m_AutoOptions, 0, 1),
};

std::string Below(const std::string& key, const char* name) {
    return key + "\\" + name;
}

// Only the registry uses this padded form: scope 7 is 0000000007 there and plain 7 in the map. Ten
// digits hold the largest DWORD, so the buffer suffices.
std::string ScopeKeyName(DWORD scopeID) {
    char name[16];
    std::snprintf(name, sizeof name, texts::kDHCPScopeKeyFormat, scopeID);
    return name;
}

std::string ScopeMapKey(DWORD scopeID) {
    return std::to_string(scopeID);
}

// The number a scope map key stands for; false for a key that is not a decimal number.
bool ScopeIDOfKey(const std::string& key, DWORD& scopeID) {
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), scopeID);
    // The parse stops at the first character that is not a digit, so the end is checked too: 12x
    // reads as 12 but is refused. An empty key or one beyond 32 bits, such as 4294967296, fails
    // through the error code.
    return error == std::errc() && end == key.data() + key.size();
}

// The cast is unchecked: the caller must know that the object is a T. Null stays null, which
// MergeScopes relies on for a key that is not held.
template <class T>
std::unique_ptr<T> Downcast(std::unique_ptr<CObject> object) {
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

// The reserved lease of a new reservation.
LeaseRef ReservedLease(const CDHCPReservation& reservation) {
    // A reservation knows its client by one property only, so the lease gets that one and the
    // other stays empty.
    const bool byName = reservation.m_MatchOn == CDHCPReservation::kMatchHostName;
    const bool byHardware = reservation.m_MatchOn == CDHCPReservation::kMatchHardwareAddress;
    return std::make_shared<CDHCPLease>(
        reservation.m_IPAddress, reservation.m_ScopeID, byName ? reservation.m_MatchData : "",
        byHardware ? reservation.m_MatchData : "", CDHCPLease::kNeverExpires, kLeaseReserved);
}

// A reservation's address becomes a registry key and a lease key: only a dotted address may.
void CheckReservationAddresses(const CDHCPReservationMap& reservations) {
    for (const auto& [key, element] : reservations.GetElements()) {
        const auto& reservation = static_cast<const CDHCPReservation&>(*element);
        if (!IsDottedHostAddress(key) || reservation.m_IPAddress != key) {
            throw CArchiveException(CArchiveException::Cause::BadFormat,
                                    "reservation address is not a dotted address: " + key);
        }
    }
}

}  // namespace

std::string CDHCPDatabase::RegistryKey(const std::string& serviceKey) {
    return Below(serviceKey, texts::kDHCPDatabaseKey);
}

std::string CDHCPDatabase::GetServiceName() const {
    std::lock_guard lock(m_SettingsMutex);
    return m_Settings.m_ServiceName;
}

void CDHCPDatabase::SetServiceName(const std::string& name) {
    std::lock_guard lock(m_SettingsMutex);
    m_Settings.m_ServiceName = name;
}

DHCPDatabaseFields CDHCPDatabase::GetSettings() const {
    // The caller gets a copy made under the mutex, so mode and option bits belong together even if
    // another session changes them right after.
    std::lock_guard lock(m_SettingsMutex);
    return m_Settings;
}

void CDHCPDatabase::SetSettings(const DHCPDatabaseFields& settings) {
    std::lock_guard lock(m_SettingsMutex);
    // Copied field by field, because settings that come from an archive or the registry have no
    // service name and a whole assignment would erase the held one.
    m_Settings.m_OperatingMode = settings.m_OperatingMode;
    m_Settings.m_AutoOptions = settings.m_AutoOptions;
}

bool CDHCPDatabase::Allows(DWORD feature) const {
    const DHCPDatabaseFields settings = GetSettings();
    switch (settings.m_OperatingMode) {
        case 0:
            return true;
        case 1:
            // With AutoOptions 5, which is 1 + 4, the automatic scope and DNS server are allowed,
            // but the router is not, as 5 & 2 is 0.
            return (settings.m_AutoOptions & feature) != 0;
        default:
            return false;
    }
}

// ---- Scopes ----

CDHCPScope& CDHCPDatabase::AddScope(std::unique_ptr<CDHCPScope> scope) {
    // Covers numbering and entering together, so two threads cannot give out the same number.
    std::lock_guard lock(m_Scopes);
    if (scope->m_ScopeID == 0) {
        scope->m_ScopeID = NextScopeID();
    }
    // Taken before the pointer is moved away; the key below is read through it, as `scope` may
    // already be empty by then.
    CDHCPScope& entered = *scope;
    // The object given is never the one held (it is handed over whole), so what the key held goes.
    m_Scopes.SetAt(ScopeMapKey(entered.m_ScopeID), std::move(scope));
    return entered;
}

void CDHCPDatabase::RemoveScope(DWORD scopeID) {
    std::lock_guard scopes(m_Scopes);
    // Keeps the scope object alive until return, though it can no longer be found in the map.
    const std::unique_ptr<CObject> removed = m_Scopes.RemoveKey(ScopeMapKey(scopeID));
    if (removed == nullptr) {
        return;
    }
    // A failure in here does not bring the scope back, and the caller is not told; reservations or
    // leases not yet reached stay.
    try {
        std::lock_guard reservations(m_Reservations);
        // Collected first, because RemoveReservation erases from the very map being walked.
        std::vector<std::string> addresses;
        for (const auto& [address, element] : m_Reservations.GetElements()) {
            if (static_cast<const CDHCPReservation&>(*element).m_ScopeID == scopeID) {
                addresses.push_back(address);
            }
        }
        for (const std::string& address : addresses) {
            RemoveReservation(address);
        }
        EngineContext& engine = TheEngineContext();
        // The leases of the removed reservations are already gone, so what remains are mainly
        // those handed out from the range.
        for (const std::string& address : engine.LeaseAddressesOfScope(scopeID)) {
            engine.DeleteLease(address);
        }
    } catch (const std::exception&) {
        // The removal ends here; the guards release the locks.
    }
}

CDHCPScope* CDHCPDatabase::FindScope(DWORD scopeID) const {
    return m_Scopes.FindAs<CDHCPScope>(ScopeMapKey(scopeID));
}

DWORD CDHCPDatabase::NextScopeID() const {
    std::lock_guard lock(m_Scopes);
    // Starting at 0 makes the first number 1 and leaves 0 to mean not yet numbered. Gaps are not
    // filled: with 1, 2 and 5 held, the next is 6.
    DWORD largest = 0;
    for (const auto& [key, element] : m_Scopes.GetElements()) {
        largest = std::max(largest, static_cast<const CDHCPScope&>(*element).m_ScopeID);
    }
    return largest + 1;
}

// ---- Reservations ----

CDHCPReservation& CDHCPDatabase::AddReservation(std::unique_ptr<CDHCPReservation> reservation) {
    std::lock_guard lock(m_Reservations);
    CDHCPReservation& entered = *reservation;
    m_Reservations.SetAt(entered.m_IPAddress, std::move(reservation));
    EngineContext& engine = TheEngineContext();
    // A lease already on the address is left as it is, be it one that a client holds or one that
    // survived a reload.
    if (engine.FindLeaseByAddress(entered.m_IPAddress) == nullptr) {
        engine.AddLease(ReservedLease(entered));
    }
    return entered;
}

void CDHCPDatabase::RemoveReservation(const std::string& address) {
    std::lock_guard lock(m_Reservations);
    // Holds the reservation until return, so `address` may be a reference to that reservation's
    // own m_IPAddress.
    const std::unique_ptr<CObject> removed = m_Reservations.RemoveKey(address);
    if (removed == nullptr) {
        return;
    }
    try {
        TheEngineContext().DeleteLease(address);
    } catch (const std::exception&) {
        // The reservation is gone all the same.
    }
}

CDHCPReservation* CDHCPDatabase::FindReservationByAddress(const std::string& address) const {
    return m_Reservations.FindAs<CDHCPReservation>(address);
}

CDHCPReservation* CDHCPDatabase::FindReservationForClient(const std::string& hostName,
                                                          const std::string& hardwareAddress) const {
    // This guard covers only the walk. A caller that uses the result must hold the lock itself, as
    // DecideOffer does while it copies the fields.
    std::lock_guard lock(m_Reservations);
    for (const auto& [address, element] : m_Reservations.GetElements()) {
        auto& reservation = static_cast<CDHCPReservation&>(*element);
        if (reservation.Matches(hostName, hardwareAddress)) {
            return &reservation;
        }
    }
    return nullptr;
}

// ---- Archive form ----

void CDHCPDatabase::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        Store(ar);
    } else {
        Load(ar);
    }
    // The maps note a failure on the archive instead of throwing, so without this check a failed
    // store would look like a success.
    if (ar.HasFailed()) {
        throw *ar.GetFailure();
    }
}

void CDHCPDatabase::Store(CArchive& ar) {
    // The order of these parts is the archive's format; Load must read them in the same order.
    DHCPDatabaseFields settings = GetSettings();
    SerializeSettings<DHCPDatabaseFields>(ar, settings, kDatabaseRows);
    m_Scopes.Serialize(ar);
    m_Reservations.Serialize(ar);
    m_GlobalOptions.Serialize(ar);
}

void CDHCPDatabase::Load(CArchive& ar) {
    // Everything is read into local objects, so a throw up to and including the address check
    // leaves the held configuration untouched.
    DHCPDatabaseFields settings;
    SerializeSettings<DHCPDatabaseFields>(ar, settings, kDatabaseRows);
    CDHCPScopeMap scopes;
    scopes.Serialize(ar);
    CDHCPReservationMap reservations;
    reservations.Serialize(ar);
    // The maps record their failures on the archive; the container's first read throws them again.
    CDHCPOptionsContainer globalOptions;
    globalOptions.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();
    }
    CheckReservationAddresses(reservations);

    SetSettings(settings);
    // Scopes go before reservations: RemoveScope takes all reservations of a dropped scope with it
    // and could otherwise delete some that had just been merged.
    MergeScopes(scopes);
    MergeReservations(reservations);
    m_GlobalOptions.CopyFrom(globalOptions);
}

void CDHCPDatabase::MergeScopes(CDHCPScopeMap& read) {
    std::lock_guard lock(m_Scopes);
    // Collected first, because RemoveScope changes the map. With 1, 2 and 3 held and 2 and 4 read,
    // 1 and 3 are removed, 2 is updated and 4 is added.
    std::vector<DWORD> gone;
    for (const auto& [key, element] : m_Scopes.GetElements()) {
        DWORD scopeID = 0;
        if (!read.GetElements().contains(key) && ScopeIDOfKey(key, scopeID)) {
            gone.push_back(scopeID);
        }
    }
    for (const DWORD scopeID : gone) {
        RemoveScope(scopeID);
    }
    for (const auto& [key, element] : read.GetElements()) {
        // The held scope of the key keeps its identity: it is taken out, updated and entered again
        // under its (possibly new) number, so it is never freed while it stays in the database.
        std::unique_ptr<CDHCPScope> target = Downcast<CDHCPScope>(m_Scopes.RemoveKey(key));
        if (target == nullptr) {
            target = std::make_unique<CDHCPScope>();
        }
        // May change the ScopeID, which is why the scope is entered again through AddScope instead
        // of being put back under the old key. A ScopeID of 0 gets its number there.
        target->CopyFrom(static_cast<const CDHCPScope&>(*element));
        AddScope(std::move(target));
    }
}

void CDHCPDatabase::MergeReservations(CDHCPReservationMap& read) {
    std::lock_guard lock(m_Reservations);
    std::vector<std::string> gone;
    for (const auto& [key, element] : m_Reservations.GetElements()) {
        if (!read.GetElements().contains(key)) {
            gone.push_back(key);
        }
    }
    // The lease side as RemoveReservation and AddReservation run it: a dropped reservation's
    // never-expiring lease would otherwise keep its address out of the pool for good.
    for (const std::string& key : gone) {
        RemoveReservation(key);
    }
    for (auto& [key, element] : read.GetElements()) {
        // An update in place keeps pointers to the reservation valid and leaves its lease alone.
        // The map key stays right, because Load has checked that key and address agree.
        if (auto* held = m_Reservations.FindAs<CDHCPReservation>(key)) {
            held->CopyFrom(static_cast<const CDHCPReservation&>(*element));
        } else {
            // Moves the object out of the map that was read, which is why that map is not const;
            // the emptied entry is thrown away with it.
            AddReservation(Downcast<CDHCPReservation>(std::move(element)));
        }
    }
}

// ---- Registry form ----

void CDHCPDatabase::SaveToRegistry(const std::string& key) {
    // Both locks are held to the end, so the registry gets one consistent state, and both are
    // taken before the transaction as the lock order demands.
    std::lock_guard scopes(m_Scopes);
    std::lock_guard reservations(m_Reservations);
    RegistryTransaction transaction;
    SaveSettings<DHCPDatabaseFields>(key.c_str(), GetSettings(), kDatabaseRows);

    const std::string scopesKey = Below(key, texts::kDHCPScopesKey);
    // LoadScopes reads every subkey it finds, so without this deletion a removed scope would come
    // back at the next load.
    ConfigDeleteKey(scopesKey.c_str());
    for (const auto& [mapKey, element] : m_Scopes.GetElements()) {
        const auto& scope = static_cast<const CDHCPScope&>(*element);
        scope.SaveToRegistry(scopesKey + "\\" + ScopeKeyName(scope.m_ScopeID));
    }

    const std::string reservationsKey = Below(key, texts::kDHCPReservationsKey);
    ConfigDeleteKey(reservationsKey.c_str());
    for (const auto& [address, element] : m_Reservations.GetElements()) {
        // The address becomes a key name, and a text with a backslash in it would open a deeper
        // key. LoadReservations makes the same test.
        if (IsDottedHostAddress(address)) {
            static_cast<const CDHCPReservation&>(*element).SaveToRegistry(reservationsKey + "\\" + address);
        }
    }

    const std::string optionsKey = Below(key, texts::kDHCPGlobalOptionsKey);
    ConfigDeleteKey(optionsKey.c_str());
    m_GlobalOptions.SaveToRegistry(optionsKey);
    // Until here nothing is committed: an exception on the way leaves without this call, deletions
    // included.
    transaction.Commit();
}

void CDHCPDatabase::LoadFromRegistry(const std::string& key) {
    // Starts from the defaults and goes through SetSettings, so the service name set by the owner
    // survives the load.
    DHCPDatabaseFields settings;
    LoadSettings<DHCPDatabaseFields>(key.c_str(), settings, kDatabaseRows);
    SetSettings(settings);
    LoadScopes(Below(key, texts::kDHCPScopesKey));
    LoadReservations(Below(key, texts::kDHCPReservationsKey));
    m_GlobalOptions.LoadFromRegistry(Below(key, texts::kDHCPGlobalOptionsKey));
}

void CDHCPDatabase::LoadScopes(const std::string& key) {
    std::lock_guard lock(m_Scopes);
    for (const std::string& name : ConfigSubkeyNames(key.c_str())) {
        auto scope = std::make_unique<CDHCPScope>();
        scope->LoadFromRegistry(key + "\\" + name);
        // Entered by the ScopeID stored in its values, not by the name of the subkey; two subkeys
        // with the same nonzero number leave only the later one.
        AddScope(std::move(scope));
    }
}

void CDHCPDatabase::LoadReservations(const std::string& key) {
    std::lock_guard lock(m_Reservations);
    for (const std::string& name : ConfigSubkeyNames(key.c_str())) {
        auto reservation = std::make_unique<CDHCPReservation>();
        reservation->LoadFromRegistry(key + "\\" + name);
        // Tests the loaded address, not the subkey's name, and does so before AddReservation,
        // which would create a lease for it.
        if (IsDottedHostAddress(reservation->m_IPAddress)) {
            AddReservation(std::move(reservation));
        }
    }
}

}  // namespace kelvane
