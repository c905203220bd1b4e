/*
 * Ties the proxy's settings to the registry and the archive through one row table, and turns an
 * accepted socket into a session. Serialize, Save and Load each run the TCP service's part first
 * and then give a shared helper the same rows, so the three cannot drift apart over a setting.
 */
#include "www/www_service.h"

#include <array>

#include "www/www_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CWWWService, CTCPService, 1)

CWWWService::CWWWService() {
    InitService(kTypeId, kDefaultPort, "WWW Proxy server");
}

namespace {

using W = WWWServiceSettings;

// In registry order; the archive puts UseJavaClient last.
const std::array kWWWRows{
    DwordSetting<W>("CacheNonProxyRequests", &W::m_CacheNonProxyRequests, 0, 0),
    DwordSetting<W>("PrependResource", &W::m_PrependResource, 0, 1),
    TextSetting<W>("PrependInfo", &W::m_PrependInfo, "", 2),
    TextSetting<W>("RedirectURL", &W::m_RedirectURL, "", 3),
    TextSetting<W>("ServerRoot", &W::m_ServerRoot, "", 4),
    TextSetting<W>("DefaultFilename", &W::m_DefaultFilename, "index.html", 5),
    DwordSetting<W>("AllowDirectoryBrowsing", &W::m_AllowDirectoryBrowsing, 0, 6),
    DwordSetting<W>("UseJavaClient", &W::m_UseJavaClient, 0, 10),
    DwordSetting<W>("EnableCGI", &W::m_EnableCGI, 0, 7),
    TextSetting<W>("CGIRoot", &W::m_CGIRoot, "", 8),
    TextSetting<W>("CGILabel", &W::m_CGILabel, "cgi-bin", 9),
};

}  // namespace

std::span<const SettingRow<WWWServiceSettings>> WWWServiceSettingRows() {
    // The last number in a row is its archive position: UseJavaClient stands eighth in the table
    // but carries 10, so it follows CGILabel with 9.
    return kWWWRows;
}

void CWWWService::Serialize(CArchive& ar) {
    CTCPService::Serialize(ar);
    SerializeSettings<WWWServiceSettings>(ar, *this, WWWServiceSettingRows());
}

void CWWWService::Save(const std::string& keyPath) {
    CTCPService::Save(keyPath);
    SaveSettings<WWWServiceSettings>(keyPath.c_str(), *this, WWWServiceSettingRows());
}

void CWWWService::Load(const std::string& keyPath) {
    CTCPService::Load(keyPath);
    // Row defaults differ from a new service's members: DefaultFilename starts empty but becomes
    // index.html when the key lacks it.
    LoadSettings<WWWServiceSettings>(keyPath.c_str(), *this, WWWServiceSettingRows());
}

std::unique_ptr<CTCPSession> CWWWService::CreateSession(SOCKET accepted) {
    return std::make_unique<CWWWSession>(accepted, *this);
}

}  // namespace kelvane
