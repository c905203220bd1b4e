#pragma once
// The rules of a port-mapping service: CHostPort (one destination), CMapping (one rule: a destination
// and the conditions under which it applies) and CMappings (a service's ordered rules and its default
// destination). For each new session the list answers the destination of the first rule whose
// conditions all hold, else the default destination when AllowDefault is set.
//
// Registry form below the list's key (the service's "<key>\Mappings"): "AllowDefault" (DWORD, 1 when
// missing), "Host" and "Port" of the default destination; one subkey "Mapping<n>" per rule, n its
// position from 0, holding "Enabled", "SpecifyUser", "SpecifyLocation", "UserName",
// "DialerDependent", "DUNConnectoid", "Host", "Port", and below it "IncludedLocations" and
// "ExcludedLocations" with one DWORD value 0 per pattern, named by the pattern. A save deletes the
// key first, so that removed rules disappear. A load takes the subkeys whose names begin with exactly
// "Mapping" (letter case included), those with a number in the order of their numbers, so that
// "Mapping10" follows "Mapping9"; other such names follow in the registry's order.
//
// Archive form: CHostPort Host, Port; CMapping Enabled, SpecifyUser, SpecifyLocation, UserName,
// DialerDependent, DUNConnectoid, the destination's two fields, then the included and the excluded
// patterns as counted string lists; CMappings AllowDefault, the default destination's two fields,
// then the rules as a counted list of CMapping objects. A load that fails throws CArchiveException
// and leaves the list as it was.
//
// Ownership: the list owns its rules. Threads: every operation of CMappings takes the list's lock
// (recursive); FindDestination runs on session threads while the administration side saves, loads
// or replaces the rules. Lock order: the list, then the account database or the dial-up manager's
// connections, never the other way.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/lockable_list.h"
#include "foundation/object.h"
#include "foundation/settings_table.h"

namespace kelvane {

class RightsSession;

// What a rule is tested against: two fields of the session.
struct MappingRequest {
    // Dotted text.
    std::string clientAddress;
    std::string userName;
};

struct HostPortSettings {
    // A host name or a dotted IPv4 address.
    std::string m_Host;
    DWORD m_Port = 0;

    bool operator==(const HostPortSettings&) const = default;
};

class CHostPort : public CObject, public HostPortSettings {
    KELVANE_DECLARE_DYNCREATE(CHostPort)

  public:
    CHostPort() = default;
    CHostPort(std::string host, DWORD port) : HostPortSettings{std::move(host), port} {}

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    // "Host" and "Port" below `keyPath`; a missing value takes its default.
    virtual void Save(const std::string& keyPath) const;
    virtual void Load(const std::string& keyPath);
};

// The plain settings of a rule, in declared order.
struct MappingSettings {
    // The rule applies only while a dial-up connection of phonebook entry DUNConnectoid is up.
    DWORD m_DialerDependent = 0;
    std::string m_DUNConnectoid;
    DWORD m_Enabled = 1;
    // The session's user must belong to the account UserName.
    DWORD m_SpecifyUser = 0;
    // The client address must match an included pattern and no excluded one.
    DWORD m_SpecifyLocation = 0;
    std::string m_UserName;

    bool operator==(const MappingSettings&) const = default;
};

std::span<const SettingRow<MappingSettings>> MappingSettingRows();

class CMapping : public CObject, public MappingSettings {
    KELVANE_DECLARE_DYNCREATE(CMapping)

  public:
    CMapping() = default;

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    // The rule's values, its destination and its two pattern keys below `keyPath`. Registry failures
    // are the caller's to catch.
    virtual void Save(const std::string& keyPath) const;
    // Every value with its default; the patterns as the value names found, in their order.
    virtual void Load(const std::string& keyPath);

    // Whether the rule applies to `request`, testing in order: enabled; the dial-up connection
    // (through the dial-up manager); the user (under the account database's lock, names compared
    // exactly); the included, then the excluded patterns. A pattern that is no address pattern
    // matches nothing.
    bool Matches(const MappingRequest& request) const;

    CHostPort m_Destination;
    // IPv4 address patterns with "*" wildcards, as CIPFilter reads them.
    std::vector<std::string> m_IncludedLocations;
    std::vector<std::string> m_ExcludedLocations;

  private:
    bool MatchesUser(const std::string& userName) const;
    bool MatchesLocation(const std::string& clientAddress) const;
};

class CMappings : public CLockableList {
    KELVANE_DECLARE_DYNCREATE(CMappings)

  public:
    CMappings() = default;

    // The destination of the first rule, in list order, that matches `request`; otherwise the default
    // destination when AllowDefault is set. False, with `destination` untouched, when neither. An
    // exception while a rule is tested ends the walk and the default applies.
    bool FindDestination(const MappingRequest& request, CHostPort& destination) const;
    // Appends `rule` at the end; the list owns it. Null is ignored.
    void Add(std::unique_ptr<CMapping> rule);

    // Throws CArchiveException; a failed load leaves the list as it was.
    void Serialize(CArchive& ar) override;
    // The registry form below `keyPath`, as one registry transaction; failures are caught and skip
    // the rest of the save.
    virtual void Save(const std::string& keyPath) const;
    // Appends the rules stored below `keyPath` (see the top of this file). Failures are caught and
    // skip the rest of the load.
    virtual void Load(const std::string& keyPath);

    DWORD m_AllowDefault = 0;
    CHostPort m_DefaultDestination;

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CMapping::RuntimeClass(); }
};

}  // namespace kelvane
