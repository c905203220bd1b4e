/*
 * Moves the four consumer options between memory, the registry and an archive, with one row table
 * driving all three methods, so that an option is described in a single place.
 */
#include "admin/consumer_adv_opt.h"

#include "admin/admin_texts.h"
#include "foundation/settings_table.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CConsumerAdvOpt, CObject, 1)

namespace {

namespace texts = admin_texts;
using S = ConsumerOptions;

// The registry's defaults are 0, unlike the construction values.
constexpr SettingRow<S> kSettingRows[] = {
    DwordSetting(texts::kEnableDebugLoggingValue, &S::m_EnableDebugLogging, 0, 0),
    DwordSetting(texts::kEnableDHCPValue, &S::m_EnableDHCP, 0, 1),
    DwordSetting(texts::kEnableDNSValue, &S::m_EnableDNS, 0, 2),
    DwordSetting(texts::kEnableWRPValue, &S::m_EnableWRP, 0, kNotArchived),
};

}  // namespace

void CConsumerAdvOpt::Serialize(CArchive& ar) {
    // The last number of a row is its place in the archive; renumbering rows would break the
    // exchange with the other side.
    SerializeSettings<S>(ar, m_Options, kSettingRows);
}

void CConsumerAdvOpt::LoadFromRegistry(const std::string& keyPath) {
    LoadSettings<S>(keyPath.c_str(), m_Options, kSettingRows);
}

void CConsumerAdvOpt::SaveToRegistry(const std::string& keyPath) const {
    SaveSettings<S>(keyPath.c_str(), m_Options, kSettingRows);
}

}  // namespace kelvane
