#include "policy/time_filter.h"

#include <algorithm>
#include <mutex>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/numbered_subkeys.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "policy/policy_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CTimeFilter, CFilterComponent, 1)

namespace texts = policy_texts;

namespace {

CTimeSlice& SliceOf(const std::unique_ptr<CObject>& element) {
    return static_cast<CTimeSlice&>(*element);
}

void AddTo(CTimeSliceList& list, std::unique_ptr<CTimeSlice> slice) {
    if (slice == nullptr) {
        return;
    }
    std::lock_guard lock(list);
    if (list.Contains(slice.get())) {
        static_cast<void>(slice.release());  // the list owns that very object already
        return;
    }
    list.AddTail(std::move(slice));
}

void SaveList(const CTimeSliceList& list, const std::string& keyPath, const char* prefix) {
    std::size_t position = 0;
    for (const auto& element : list.GetElements()) {
        SliceOf(element).SaveToRegistry(keyPath + "\\" + prefix + std::to_string(position++));
    }
}

// Appends a slice for every subkey whose name begins with `mark`, those named `prefix` and a number
// first in the order of their numbers.
void LoadList(CTimeSliceList& list, const std::string& keyPath, const char* prefix, const char* mark) {
    for (const std::string& name : SubkeysInNumberOrder(keyPath, prefix, CTimeFilter::kMaxSubkeyNameLength)) {
        if (!StartsWithIgnoringCase(name, mark)) {
            continue;
        }
        auto slice = std::make_unique<CTimeSlice>();
        slice->LoadFromRegistry(keyPath + "\\" + name);
        list.AddTail(std::move(slice));
    }
}

void SerializeList(CTimeSliceList& list, CArchive& ar) {
    list.Serialize(ar);
    if (ar.HasFailed()) {
        throw *ar.GetFailure();  // the list records its failures instead of throwing them
    }
}

bool AnyMatches(const CTimeSliceList& list, const CDateTime& when) {
    std::lock_guard lock(list);
    return std::ranges::any_of(list.GetElements(),
                               [&when](const auto& element) { return SliceOf(element).Matches(when); });
}

// The end of the period of the first slice, in list order, that holds `from` and ends later. A period
// that ends where the chain stands already cannot carry it on; a later slice that starts there may.
std::optional<std::int64_t> LaterPeriodEnd(const CTimeSliceList& list, std::int64_t from) {
    for (const auto& element : list.GetElements()) {
        CDateTime periodEnd;
        if (SliceOf(element).GetPeriodEnd(SecondsDate(from), periodEnd) && DateSeconds(periodEnd) > from) {
            return DateSeconds(periodEnd);
        }
    }
    return std::nullopt;
}

}  // namespace

void CTimeFilter::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    SerializeList(m_Inclusions, ar);
    SerializeList(m_Exclusions, ar);
}

void CTimeFilter::SaveToRegistry(const std::string& keyPath) {
    ConfigDeleteKey(keyPath.c_str());
    CFilterComponent::SaveToRegistry(keyPath);
    std::lock_guard inclusionLock(m_Inclusions);
    std::lock_guard exclusionLock(m_Exclusions);
    SaveList(m_Inclusions, keyPath, texts::kInclusionPrefix);
    SaveList(m_Exclusions, keyPath, texts::kExclusionPrefix);
}

void CTimeFilter::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    std::lock_guard inclusionLock(m_Inclusions);
    std::lock_guard exclusionLock(m_Exclusions);
    LoadList(m_Inclusions, keyPath, texts::kInclusionPrefix, texts::kInclusionMark);
    LoadList(m_Exclusions, keyPath, texts::kExclusionPrefix, texts::kExclusionMark);
}

bool CTimeFilter::Matches(const CDateTime& when) const {
    return AnyMatches(m_Inclusions, when) && !AnyMatches(m_Exclusions, when);
}

std::optional<std::int64_t> CTimeFilter::NextExclusionStart(std::int64_t now) const {
    std::optional<std::int64_t> earliest;
    try {
        std::lock_guard lock(m_Exclusions);
        for (const auto& element : m_Exclusions.GetElements()) {
            CDateTime start;
            // A start that is not ahead (an absolute exclusion in the past) cuts nothing: taken as the
            // access end, it would end every grant at once.
            if (!SliceOf(element).GetNextStart(start) || DateSeconds(start) <= now) {
                continue;
            }
            earliest = std::min(earliest.value_or(DateSeconds(start)), DateSeconds(start));
        }
    } catch (...) {
        // The walk ends with what it found.
    }
    return earliest;
}

CDateTime CTimeFilter::GetAccessEnd() const {
    const std::int64_t now = DateSeconds(CDateTime(CurrentTimeAsDate()));
    const std::optional<std::int64_t> exclusion = NextExclusionStart(now);
    std::int64_t end = now;
    std::lock_guard lock(m_Inclusions);
    for (int link = 0; link < kMaxAccessLinks; ++link) {
        const std::optional<std::int64_t> periodEnd = LaterPeriodEnd(m_Inclusions, end);
        if (!periodEnd) {
            break;
        }
        end = *periodEnd;
        if (exclusion && *exclusion <= end) {
            break;
        }
    }
    return SecondsDate(exclusion && *exclusion <= end ? *exclusion : end);
}

void CTimeFilter::AddInclusion(std::unique_ptr<CTimeSlice> slice) {
    AddTo(m_Inclusions, std::move(slice));
}

void CTimeFilter::AddExclusion(std::unique_ptr<CTimeSlice> slice) {
    AddTo(m_Exclusions, std::move(slice));
}

}  // namespace kelvane
