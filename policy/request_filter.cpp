#include "policy/request_filter.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "policy/policy_texts.h"
#include "policy/rights_session.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CRequestFilter, CFilterComponent, 1)

namespace {
// The smallest archive form of a criterion: its class tag.
constexpr std::size_t kMinCriterionBytes = 2;
// The base's values, which this version reads.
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
    m_Kept.Restore(keyPath);
}

void CRequestFilter::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    m_Kept.Capture(keyPath, {texts::kNameValue, texts::kDescriptionValue});
    if (HoldsUnjudgedCriteria()) {
        ReportDiagnostic("The request filter \"" + keyPath +
                         "\" holds criteria that this version cannot judge - its right refuses");
    }
}

DWORD CRequestFilter::GetRequiredSecurityLevel(RightsSession& session) const {
    static_cast<void>(session);
    return HoldsUnjudgedCriteria() ? kSecurityRefused : kSecurityNone;
}

bool CRequestFilter::Matches(RightsSession& session, bool all) const {
    static_cast<void>(session);
    // Criteria that cannot be judged refuse: no filter that must hold holds, every ban list bans.
    return HoldsUnjudgedCriteria() ? !all : all;
}

}  // namespace kelvane
