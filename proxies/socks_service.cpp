/*
 * Ties the SOCKS settings to the registry, the archive and new sessions. One row table drives
 * saving, loading and serializing, so a setting's name, load default and position are stated once.
 * Each of these overrides lets the TCP service handle its own values first.
 */
#include "proxies/socks_service.h"

#include <array>

#include "proxies/proxies_texts.h"
#include "proxies/socks_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CSOCKSService, CTCPService, 1)

namespace texts = proxies_texts;

namespace {

using S = SOCKSServiceSettings;

// In registry order, which the archive keeps.
const std::array kSOCKSRows{
    DwordSetting<S>(texts::kUseRFC1929, &S::m_UseRFC1929, 0, 0),
    DwordSetting<S>(texts::kDoReverseLookups, &S::m_DoReverseLookups, 0, 1),
    DwordSetting<S>(texts::kReferHTTPRequests, &S::m_ReferHTTPRequests, 1, 2),
    DwordSetting<S>(texts::kCacheReferredHTTPRequests, &S::m_CacheReferredHTTPRequests, 1, 3),
    DwordSetting<S>(texts::kUseSpecifiedPolicy, &S::m_UseSpecifiedPolicy, 0, 4),
    TextSetting<S>(texts::kHTTPPolicy, &S::m_HTTPPolicy, "", 5),
};

}  // namespace

std::span<const SettingRow<SOCKSServiceSettings>> SOCKSServiceSettingRows() {
    return kSOCKSRows;
}

CSOCKSService::CSOCKSService() {
    InitService(kTypeId, kDefaultPort, texts::kSOCKSServiceName);
}

void CSOCKSService::Serialize(CArchive& ar) {
    // The base part must stay first and the row order fixed, since a reader takes the values back
    // in the order they were written.
    CTCPService::Serialize(ar);
    SerializeSettings<SOCKSServiceSettings>(ar, *this, SOCKSServiceSettingRows());
}

void CSOCKSService::Save(const std::string& keyPath) {
    CTCPService::Save(keyPath);
    SaveSettings<SOCKSServiceSettings>(keyPath.c_str(), *this, SOCKSServiceSettingRows());
}

void CSOCKSService::Load(const std::string& keyPath) {
    CTCPService::Load(keyPath);
    LoadSettings<SOCKSServiceSettings>(keyPath.c_str(), *this, SOCKSServiceSettingRows());
}

std::unique_ptr<CTCPSession> CSOCKSService::CreateSession(SOCKET accepted) {
    auto session = std::make_unique<CSOCKSSession>(accepted);
    // Done before the session is handed out; otherwise it would keep its constructor's settings,
    // in which UseSpecifiedPolicy is 1.
    session->SetOptions(*this);
    return session;
}

}  // namespace kelvane
