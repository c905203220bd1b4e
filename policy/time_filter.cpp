#include "policy/time_filter.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/time_helpers.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CTimeFilter, CFilterComponent, 1)

namespace {

// The smallest archive form of a slice: its class tag.
constexpr std::size_t kMinSliceBytes = 2;

void ReadEmptyList(CArchive& ar) {
    if (ar.ReadCount(kMinSliceBytes) != 0) {
        const CArchiveException failure(CArchiveException::Cause::BadClass,
                                        "time slices are not known to this program");
        ar.MarkFailed(failure);
        throw failure;
    }
}

}  // namespace

void CTimeFilter::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteCount(0);  // inclusions
        ar.WriteCount(0);  // exclusions
    } else {
        ReadEmptyList(ar);
        ReadEmptyList(ar);
    }
}

void CTimeFilter::SaveToRegistry(const std::string& keyPath) {
    ConfigDeleteKey(keyPath.c_str());
    CFilterComponent::SaveToRegistry(keyPath);
}

void CTimeFilter::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
}

bool CTimeFilter::Matches(const CDateTime& when) const {
    static_cast<void>(when);
    return false;
}

CDateTime CTimeFilter::GetAccessEnd() const {
    return CDateTime(CurrentTimeAsDate());
}

}  // namespace kelvane
