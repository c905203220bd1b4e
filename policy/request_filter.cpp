/*
 * Decides whether a session or a cache entry meets a list of criteria, and keeps that list in the
 * registry or an archive. The two session walks, Matches and GetRequiredSecurityLevel, each run
 * through the list under its lock with their own ServerAddressSkip, while MatchesCacheEntry works
 * on entry columns and needs no session. Exceptions raised inside these three walks become a
 * refusing answer here, whereas those of the load, save and archive methods go on to the caller.
 */
#include "policy/request_filter.h"

#include <algorithm>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "policy/cache_purge_criterion.h"
#include "policy/policy_texts.h"
#include "policy/rights_session.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CRequestFilter, CFilterComponent, 1)

namespace {

// The cast is unchecked, so the list must hold nothing but CRequestCriterion objects and objects
// of classes derived from it.
const CRequestCriterion& CriterionOf(const std::unique_ptr<CObject>& element) {
    return static_cast<const CRequestCriterion&>(*element);
}

// The criterion class that a stored "Type" names; null for any other.
std::unique_ptr<CRequestCriterion> NewCriterionOfType(const std::string& type) {
    if (type == texts::kRequestCriterionType) {
        return std::make_unique<CRequestCriterion>();
    }
    if (type == texts::kCachePurgeCriterionType) {
        return std::make_unique<CCachePurgeCriterion>();
    }
    return nullptr;
}

// Tells, for one walk, whether a criterion is left out: those on the server's address while the
// session does not know it. The session is asked once, and only when such a criterion comes.
class ServerAddressSkip {
  public:
    explicit ServerAddressSkip(RightsSession& session) : m_Session(session) {}

    bool Skips(const CRequestCriterion& criterion) {
        if (criterion.m_Settings.m_DataIndex != request_variables::kServerAddress) {
            return false;
        }
        // The answer is kept for the life of this object, so each walk needs a fresh one to notice
        // an address that has become known since.
        if (!m_Asked) {
            CKVDataObject address;
            m_Session.GetColumn(static_cast<int>(request_variables::kServerAddress), address);
            // Only a text value can mark the address as unknown; a value of any other kind leaves
            // the criterion in the walk.
            m_AddressUnknown = address.DataType == CKVDataObject::kText &&
                               address.EqualsNoCase(texts::kUnknownServerAddress);
            m_Asked = true;
        }
        return m_AddressUnknown;
    }

  private:
    RightsSession& m_Session;
    bool m_Asked = false;
    bool m_AddressUnknown = false;
};

}  // namespace

// Storing and loading run through the same calls, so the base's part must stay ahead of the list
// or archives already written could not be read back.
void CRequestFilter::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    m_Criteria.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();  // the list records its failures instead of throwing them
    }
}

void CRequestFilter::SaveToRegistry(const std::string& keyPath) {
    // Clearing comes first: if a list of three shrank to two, a leftover Criterion2 would come
    // back on the next load. It also removes the key's values, so the base must write its own
    // afterwards.
    ConfigDeleteKey(keyPath.c_str());
    CFilterComponent::SaveToRegistry(keyPath);
    std::lock_guard lock(m_Criteria);
    std::size_t position = 0;
    for (const auto& element : m_Criteria.GetElements()) {
        static_cast<CRequestCriterion&>(*element).SaveToRegistry(keyPath + "\\" + texts::kCriterionPrefix +
                                                                 std::to_string(position++));
    }
}

void CRequestFilter::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    std::lock_guard lock(m_Criteria);
    for (const std::string& name :
         SubkeysInNumberOrder(keyPath, texts::kCriterionPrefix, kMaxSubkeyNameLength)) {
        const std::string path = keyPath + "\\" + name;
        // The stored type chooses the class to create, so it is read before there is an object
        // that could load itself.
        auto criterion = NewCriterionOfType(ConfigGetString(path.c_str(), texts::kTypeValue, ""));
        if (criterion == nullptr) {
            continue;
        }
        criterion->LoadFromRegistry(path);
        // Appending waits until the criterion has loaded; if that throws, the half-read one is
        // destroyed and the earlier ones stay.
        m_Criteria.AddTail(std::move(criterion));
    }
}

DWORD CRequestFilter::GetRequiredSecurityLevel(RightsSession& session) const {
    std::lock_guard lock(m_Criteria);
    try {
        ServerAddressSkip skip(session);
        DWORD highest = kSecurityNone;
        for (const auto& element : m_Criteria.GetElements()) {
            if (skip.Skips(CriterionOf(element))) {
                continue;
            }
            // The criteria must hold together, so the strictest demand counts: levels 1, 0 and 2
            // give 2. A filter whose criteria are all skipped demands kSecurityNone.
            highest = std::max(highest, CriterionOf(element).GetRequiredSecurityLevel(session));
            if (highest >= kSecurityRefused) {
                return kSecurityRefused;
            }
        }
        return highest;
    } catch (...) {
        return kSecurityRefused;
    }
}

bool CRequestFilter::MatchesCacheEntry(const CacheEntryColumns& entry) const {
    std::lock_guard lock(m_Criteria);
    try {
        // The walk stops at the first criterion that does not match. Criteria on the server's
        // address are not left out here, as there is no session to ask.
        return std::ranges::all_of(m_Criteria.GetElements(), [&entry](const auto& element) {
            const auto* criterion = dynamic_cast<const CCachePurgeCriterion*>(element.get());
            return criterion != nullptr && criterion->MatchesCacheEntry(entry);
        });
    } catch (...) {
        return false;
    }
}

bool CRequestFilter::Matches(RightsSession& session, bool all) const {
    std::lock_guard lock(m_Criteria);
    try {
        ServerAddressSkip skip(session);
        for (const auto& element : m_Criteria.GetElements()) {
            const CRequestCriterion& criterion = CriterionOf(element);
            // One test serves both modes: with all set, the first false ends the walk with false;
            // without it, the first true ends the walk with true. Criteria after that point are
            // not evaluated, so a failure in them cannot change the answer.
            if (!skip.Skips(criterion) && criterion.Matches(session) != all) {
                return !all;  // one failed where all must hold, or one held where one suffices
            }
        }
        // No criterion decided the walk. This includes a filter whose criteria were all skipped:
        // it holds when all must hold, and bans nothing as a ban list.
        return all;
    } catch (...) {
        // A criterion that cannot be judged refuses: the filter does not hold, the ban list bans.
        return !all;
    }
}

}  // namespace kelvane
