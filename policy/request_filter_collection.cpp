/*
 * Treats its filters as alternatives: one satisfied filter decides a walk, while the criteria
 * inside a filter must all agree. A walk holds the collection's lock while each filter takes the
 * lock of its own criteria list, so the order is collection first, then filter. A filter turns a
 * failure of its criteria into a refusing answer itself, so a later filter can still hold.
 */
#include "policy/request_filter_collection.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "policy/policy_texts.h"
#include "policy/rights_session.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CRequestFilterCollection, CLockableList, 1)

namespace {

const CRequestFilter& FilterOf(const std::unique_ptr<CObject>& element) {
    return static_cast<const CRequestFilter&>(*element);
}

}  // namespace

void CRequestFilterCollection::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    try {
        // Filters are numbered afresh from 0, so the old keys must go first or a shortened
        // collection would reload filters that had been removed.
        ConfigDeleteKey(keyPath.c_str());
        std::size_t position = 0;
        for (const auto& element : GetElements()) {
            const std::string path = keyPath + "\\" + texts::kFilterPrefix + std::to_string(position++);
            static_cast<CRequestFilter&>(*element).SaveToRegistry(path);
        }
    } catch (...) {
        // What was written so far is kept.
    }
}

void CRequestFilterCollection::LoadFromRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    try {
        for (const std::string& subkey :
             SubkeysInNumberOrder(keyPath, texts::kFilterPrefix, CRequestFilter::kMaxSubkeyNameLength)) {
            auto filter = std::make_unique<CRequestFilter>();
            filter->LoadFromRegistry(keyPath + "\\" + subkey);
            // A filter joins only once it is fully read. If its load throws, it is dropped whole
            // and later subkeys are not read; kept with some criteria missing, it could hold for
            // more sessions than the stored one.
            AddTail(std::move(filter));
        }
    } catch (...) {
        // The filters loaded so far stay.
    }
}

DWORD CRequestFilterCollection::GetRequiredSecurityLevel(RightsSession& session) const {
    std::lock_guard lock(*this);
    try {
        DWORD lowest = kSecurityRefused;
        for (const auto& element : GetElements()) {
            // One filter is enough, so the mildest demand counts: filters at 2 and 1 give 1.
            // Starting below kSecurityRefused would hide any demand above the starting value.
            lowest = std::min(lowest, FilterOf(element).GetRequiredSecurityLevel(session));
            if (lowest == kSecurityNone) {
                break;
            }
        }
        return lowest;
    } catch (...) {
        return kSecurityRefused;
    }
}

bool CRequestFilterCollection::MatchesCacheEntry(const CacheEntryColumns& entry) const {
    std::lock_guard lock(*this);
    try {
        return std::ranges::any_of(GetElements(), [&entry](const auto& element) {
            return FilterOf(element).MatchesCacheEntry(entry);
        });
    } catch (...) {
        return false;
    }
}

bool CRequestFilterCollection::Matches(RightsSession& session) const {
    std::lock_guard lock(*this);
    try {
        return std::ranges::any_of(GetElements(), [&session](const auto& element) {
            // Passing true asks for all criteria of the filter, so a filter without criteria makes
            // the whole collection hold for every session.
            return FilterOf(element).Matches(session, true);
        });
    } catch (...) {
        return false;
    }
}

}  // namespace kelvane
