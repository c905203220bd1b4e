#include "policy/request_filter.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "policy/rights_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CRequestFilter, CFilterComponent, 1)

namespace {
// The smallest archive form of a criterion: its class tag.
constexpr std::size_t kMinCriterionBytes = 2;
}  // namespace

void CRequestFilter::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteCount(0);
        return;
    }
    if (ar.ReadCount(kMinCriterionBytes) != 0) {
        const CArchiveException failure(CArchiveException::Cause::BadClass,
                                        "request criteria are not known to this program");
        ar.MarkFailed(failure);
        throw failure;
    }
}

void CRequestFilter::SaveToRegistry(const std::string& keyPath) {
    ConfigDeleteKey(keyPath.c_str());
    CFilterComponent::SaveToRegistry(keyPath);
}

void CRequestFilter::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
}

DWORD CRequestFilter::GetRequiredSecurityLevel(RightsSession& session) const {
    static_cast<void>(session);
    return kSecurityNone;
}

bool CRequestFilter::Matches(RightsSession& session, bool all) const {
    static_cast<void>(session);
    return all;
}

}  // namespace kelvane
