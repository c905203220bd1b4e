#include "proxies/socks_service.h"

#include <array>
#include <variant>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "proxies/proxies_texts.h"
#include "proxies/socks_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CSOCKSService, CTCPService, 1)

namespace texts = proxies_texts;

namespace {

// One setting: its registry value name, its member and its default. The table's order is the
// registry order and the archive order.
struct SettingRow {
    const char* name;
    std::variant<DWORD SOCKSSettings::*, std::string SOCKSSettings::*> member;
    DWORD defaultNumber = 0;
    const char* defaultText = "";
};

const std::array<SettingRow, 6> kSettingRows = {{
    {texts::kUseRFC1929, &SOCKSSettings::m_UseRFC1929, 0},
    {texts::kDoReverseLookups, &SOCKSSettings::m_DoReverseLookups, 0},
    {texts::kReferHTTPRequests, &SOCKSSettings::m_ReferHTTPRequests, 1},
    {texts::kCacheReferredHTTPRequests, &SOCKSSettings::m_CacheReferredHTTPRequests, 1},
    {texts::kUseSpecifiedPolicy, &SOCKSSettings::m_UseSpecifiedPolicy, 0},
    {texts::kHTTPPolicy, &SOCKSSettings::m_HTTPPolicy, 0, ""},
}};

template <typename Visitor>
void ForEachSetting(SOCKSSettings& settings, Visitor visit) {
    for (const SettingRow& row : kSettingRows) {
        std::visit([&](auto member) { visit(row, settings.*member); }, row.member);
    }
}

}  // namespace

CSOCKSService::CSOCKSService() {
    InitService(kTypeId, kDefaultPort, texts::kSOCKSServiceName);
}

void CSOCKSService::Serialize(CArchive& ar) {
    CTCPService::Serialize(ar);
    ForEachSetting(m_Settings, [&](const SettingRow&, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, DWORD>) {
            ar.IsStoring() ? ar.WriteDWORD(value) : void(value = ar.ReadDWORD());
        } else {
            ar.IsStoring() ? ar.WriteString(value) : void(value = ar.ReadString());
        }
    });
}

void CSOCKSService::Save(const std::string& keyPath) {
    CTCPService::Save(keyPath);
    ForEachSetting(m_Settings, [&](const SettingRow& row, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, DWORD>) {
            ConfigSetDWORD(keyPath.c_str(), row.name, value);
        } else {
            ConfigSetString(keyPath.c_str(), row.name, value.c_str());
        }
    });
}

void CSOCKSService::Load(const std::string& keyPath) {
    CTCPService::Load(keyPath);
    ForEachSetting(m_Settings, [&](const SettingRow& row, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, DWORD>) {
            value = ConfigGetDWORD(keyPath.c_str(), row.name, row.defaultNumber);
        } else {
            value = ConfigGetString(keyPath.c_str(), row.name, row.defaultText);
        }
    });
}

std::unique_ptr<CTCPSession> CSOCKSService::CreateSession(SOCKET accepted) {
    auto session = std::make_unique<CSOCKSSession>(accepted);
    session->SetOptions(m_Settings);
    return session;
}

}  // namespace kelvane
