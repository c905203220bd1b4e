/*
 * Chooses where a client's request is forwarded. FindDestination walks the rules in list order
 * under the list's lock and copies out the destination of the first one that matches, or the
 * default destination if that is allowed. A rule matches when its enabled switch and each
 * condition it turns on (dial-up entry, user, client address) hold. Tables of setting rows drive
 * both the registry and the archive form, and the list order survives in each because it decides
 * which rule wins.
 */
#include "proxies/port_mapping.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "engine/dial_up_manager.h"
#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "platform/registry.h"
#include "policy/filter_component.h"
#include "policy/group_member_database.h"
#include "policy/ip_filter.h"
#include "policy/pattern_list.h"
#include "proxies/proxies_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CHostPort, CObject, 1)
KELVANE_IMPLEMENT_DYNCREATE(CMapping, CObject, 1)
KELVANE_IMPLEMENT_DYNCREATE(CMappings, CLockableList, 1)

namespace texts = proxies_texts;

namespace {

// The longest subkey name that a load reads.
constexpr std::size_t kMaxSubkeyNameLength = 512;
// The smallest archive form of a rule: its class tag.
constexpr std::size_t kMinRuleBytes = 2;
// Has to equal the length of texts::kMappingPrefix: Load compares this many characters of a subkey
// with the prefix, and another length would reject the numbered rules.
constexpr std::size_t kPrefixLength = std::string_view("Mapping").size();

// These rows serve a rule's destination and the list's default destination alike.
const std::array kHostPortRows{
    TextSetting<HostPortSettings>(texts::kHost, &HostPortSettings::m_Host, "", 0),
    DwordSetting<HostPortSettings>(texts::kPort, &HostPortSettings::m_Port, 0, 1),
};

using M = MappingSettings;
// In registry order, which the archive keeps.
const std::array kMappingRows{
    DwordSetting<M>(texts::kEnabled, &M::m_Enabled, 1, 0),
    DwordSetting<M>(texts::kSpecifyUser, &M::m_SpecifyUser, 0, 1),
    DwordSetting<M>(texts::kSpecifyLocation, &M::m_SpecifyLocation, 0, 2),
    TextSetting<M>(texts::kUserName, &M::m_UserName, "", 3),
    DwordSetting<M>(texts::kDialerDependent, &M::m_DialerDependent, 0, 4),
    TextSetting<M>(texts::kDUNConnectoid, &M::m_DUNConnectoid, "", 5),
};

// Joins a key path and a name with one backslash; the name itself is not checked for further ones.
std::string Subkey(const std::string& keyPath, std::string_view name) {
    return keyPath + "\\" + std::string(name);
}

bool IsPatternCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '*';
}

// One to four dot-separated octets of one to three digits or wildcards. Anything else would
// normalise to an empty or shortened filter, which matches every address: a typing error in an
// included pattern would open the rule to every client, one in an excluded pattern close it.
bool IsAddressPattern(std::string_view pattern) {
    std::size_t octets = 0;
    std::size_t start = 0;
    // Takes one octet per pass. "10.*" yields "10" and "*" and is accepted; "10." leaves an empty
    // second octet and is refused; "1.2.3.4.5" fails when the count reaches 5.
    for (;;) {
        const std::size_t dot = pattern.find('.', start);
        const std::string_view octet =
            pattern.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The increment stands last, so only a well-formed octet is counted.
        if (octet.empty() || octet.size() > 3 || !std::ranges::all_of(octet, IsPatternCharacter) ||
            ++octets > 4) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        // After a trailing dot this equals the pattern's size, which substr accepts, returning an
        // empty view that the next pass refuses.
        start = dot + 1;
    }
}

// A malformed pattern is passed over, so in the included list it admits nobody and in the excluded
// list it bars nobody. An empty list matches nothing.
bool AnyPatternMatches(const std::vector<std::string>& patterns, const std::string& address) {
    return std::ranges::any_of(patterns, [&address](const std::string& pattern) {
        return IsAddressPattern(pattern) && AddressMatchesPattern(address, pattern);
    });
}

}  // namespace

// ---- CHostPort ----

void CHostPort::Serialize(CArchive& ar) {
    SerializeSettings<HostPortSettings>(ar, *this, kHostPortRows);
}

// A rule passes its own key here, so Host and Port lie beside the rule's settings and their names
// must stay distinct from those in kMappingRows.
void CHostPort::Save(const std::string& keyPath) const {
    SaveSettings<HostPortSettings>(keyPath.c_str(), *this, kHostPortRows);
}

void CHostPort::Load(const std::string& keyPath) {
    LoadSettings<HostPortSettings>(keyPath.c_str(), *this, kHostPortRows);
}

// ---- CMapping ----

std::span<const SettingRow<MappingSettings>> MappingSettingRows() {
    // The span points into a table that lasts as long as the program, so callers may keep it.
    return kMappingRows;
}

void CMapping::Serialize(CArchive& ar) {
    SerializeSettings<MappingSettings>(ar, *this, kMappingRows);
    // Called directly rather than through WriteObject, so the destination has no class tag and is
    // read into the existing member.
    m_Destination.Serialize(ar);
    if (ar.IsStoring()) {
        StorePatternList(ar, m_IncludedLocations);
        StorePatternList(ar, m_ExcludedLocations);
    } else {
        m_IncludedLocations = LoadPatternList(ar);
        m_ExcludedLocations = LoadPatternList(ar);
    }
}

void CMapping::Save(const std::string& keyPath) const {
    SaveSettings<MappingSettings>(keyPath.c_str(), *this, kMappingRows);
    m_Destination.Save(keyPath);
    // Each list has a subkey of its own, which keeps its entries apart from the rule's values.
    SavePatternList(Subkey(keyPath, texts::kIncludedLocations), m_IncludedLocations);
    SavePatternList(Subkey(keyPath, texts::kExcludedLocations), m_ExcludedLocations);
}

void CMapping::Load(const std::string& keyPath) {
    LoadSettings<MappingSettings>(keyPath.c_str(), *this, kMappingRows);
    m_Destination.Load(keyPath);
    m_IncludedLocations = LoadPatternList(Subkey(keyPath, texts::kIncludedLocations));
    m_ExcludedLocations = LoadPatternList(Subkey(keyPath, texts::kExcludedLocations));
}

// A condition counts only while its switch is nonzero; an enabled rule with all three switches at
// 0 matches every request.
bool CMapping::Matches(const MappingRequest& request) const {
    if (m_Enabled == 0) {
        return false;
    }
    if (m_DialerDependent != 0 && !TheDialUpManager().HasConnectedEntry(m_DUNConnectoid)) {
        return false;
    }
    if (m_SpecifyUser != 0 && !MatchesUser(request.userName)) {
        return false;
    }
    return m_SpecifyLocation == 0 || MatchesLocation(request.clientAddress);
}

bool CMapping::MatchesUser(const std::string& userName) const {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    // Held until IsMember returns, because the account found belongs to the database.
    // FindDestination already holds the rule list's lock here, so code that holds the account lock
    // must not call into the rule list, or the two could deadlock.
    std::lock_guard lock(accounts);
    // The cast yields null for a name that is not found as well as for an element of another
    // class; either way the rule does not match.
    auto* account = dynamic_cast<CFilterComponent*>(accounts.Find(m_UserName));
    return account != nullptr && account->IsMember(userName);
}

bool CMapping::MatchesLocation(const std::string& clientAddress) const {
    return AnyPatternMatches(m_IncludedLocations, clientAddress) &&
           !AnyPatternMatches(m_ExcludedLocations, clientAddress);
}

// ---- CMappings ----

bool CMappings::FindDestination(const MappingRequest& request, CHostPort& destination) const {
    {
        std::lock_guard lock(*this);
        try {
            // The first match ends the search, so a narrow rule has to stand before a broader one.
            for (const auto& element : GetElements()) {
                const auto* rule = dynamic_cast<const CMapping*>(element.get());
                if (rule != nullptr && rule->Matches(request)) {
                    // Copies the settings while the lock is held, so the caller keeps no reference
                    // to a rule that a later load may replace.
                    static_cast<HostPortSettings&>(destination) = rule->m_Destination;
                    return true;
                }
            }
        } catch (...) {
            // The default destination below applies.
        }
        // On false the caller's destination is left untouched.
        if (m_AllowDefault == 0) {
            return false;
        }
        static_cast<HostPortSettings&>(destination) = m_DefaultDestination;
    }
    return true;
}

// Takes ownership of the rule and puts it last, behind the existing ones in precedence. Load calls
// this with the lock already held, so the list's lock must be re-entrant.
void CMappings::Add(std::unique_ptr<CMapping> rule) {
    std::lock_guard lock(*this);
    AddTail(std::move(rule));
}

void CMappings::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_AllowDefault);
        m_DefaultDestination.Serialize(ar);
        ar.WriteCount(GetCount());
        for (const auto& element : GetElements()) {
            ar.WriteObject(element.get());
        }
        return;
    }
    // Read whole before anything is replaced, so that a damaged archive leaves the rules in force.
    const DWORD allowDefault = ar.ReadDWORD();
    CHostPort defaultDestination;
    defaultDestination.Serialize(ar);
    Elements rules;
    const DWORD count = ar.ReadCount(kMinRuleBytes);
    for (DWORD i = 0; i < count; ++i) {
        // A null object is dropped, so the list may end up shorter than the stored count.
        if (auto rule = ar.ReadObject(ElementBaseClass())) {
            rules.push_back(std::move(rule));
        }
    }
    // Nothing is read from the archive from here on, so a read failure can no longer interrupt the
    // replacement.
    m_AllowDefault = allowDefault;
    static_cast<HostPortSettings&>(m_DefaultDestination) = defaultDestination;
    GetElements() = std::move(rules);
}

void CMappings::Save(const std::string& keyPath) const {
    std::lock_guard lock(*this);
    RegistryTransaction transaction;
    try {
        // Clears the old tree first; otherwise, after a list shrinks from five rules to three,
        // Mapping3 and Mapping4 would come back on the next load.
        ConfigDeleteKey(keyPath.c_str());
        ConfigSetDWORD(keyPath.c_str(), texts::kAllowDefault, m_AllowDefault);
        m_DefaultDestination.Save(keyPath);
        std::size_t position = 0;
        for (const auto& element : GetElements()) {
            // Numbers follow list order from 0, so the third rule becomes Mapping2 and Load can
            // restore the precedence. The static_cast relies on each element being a CMapping.
            static_cast<const CMapping&>(*element).Save(
                Subkey(keyPath, texts::kMappingPrefix + std::to_string(position++)));
        }
    } catch (...) {
        // What was written so far is kept.
    }
    transaction.Commit();
}

// Appends to the list without emptying it, so the rules replace earlier ones only if the caller
// starts with an empty list.
void CMappings::Load(const std::string& keyPath) {
    std::lock_guard lock(*this);
    try {
        // A missing value allows the default destination.
        m_AllowDefault = ConfigGetDWORD(keyPath.c_str(), texts::kAllowDefault, 1);
        m_DefaultDestination.Load(keyPath);
        // Number order puts Mapping2 before Mapping10, where plain text order would swap them and
        // change which rule wins.
        for (const std::string& subkey :
             SubkeysInNumberOrder(keyPath, texts::kMappingPrefix, kMaxSubkeyNameLength)) {
            // The prefix test of the numbered order ignores letter case; a rule's name does not.
            if (subkey.compare(0, kPrefixLength, texts::kMappingPrefix) != 0) {
                continue;
            }
            auto rule = std::make_unique<CMapping>();
            // The rule is filled before it joins the list, so a failure here leaves no half-loaded
            // rule behind.
            rule->Load(Subkey(keyPath, subkey));
            Add(std::move(rule));
        }
    } catch (...) {
        // The rules loaded so far stay.
    }
}

}  // namespace kelvane
