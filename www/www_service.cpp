#include "www/www_service.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "www/www_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CWWWService, CTCPService, 1)

CWWWService::CWWWService() {
    InitService(kTypeId, kDefaultPort, "WWW Proxy server");
}

void CWWWService::Serialize(CArchive& ar) {
    CTCPService::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_CacheNonProxyRequests);
        ar.WriteDWORD(m_PrependResource);
        ar.WriteString(m_PrependInfo);
        ar.WriteString(m_RedirectURL);
        ar.WriteString(m_ServerRoot);
        ar.WriteString(m_DefaultFilename);
        ar.WriteDWORD(m_AllowDirectoryBrowsing);
        ar.WriteDWORD(m_EnableCGI);
        ar.WriteString(m_CGIRoot);
        ar.WriteString(m_CGILabel);
        ar.WriteDWORD(m_UseJavaClient);
    } else {
        m_CacheNonProxyRequests = ar.ReadDWORD();
        m_PrependResource = ar.ReadDWORD();
        m_PrependInfo = ar.ReadString();
        m_RedirectURL = ar.ReadString();
        m_ServerRoot = ar.ReadString();
        m_DefaultFilename = ar.ReadString();
        m_AllowDirectoryBrowsing = ar.ReadDWORD();
        m_EnableCGI = ar.ReadDWORD();
        m_CGIRoot = ar.ReadString();
        m_CGILabel = ar.ReadString();
        m_UseJavaClient = ar.ReadDWORD();
    }
}

void CWWWService::Save(const std::string& keyPath) {
    CTCPService::Save(keyPath);
    const char* key = keyPath.c_str();
    ConfigSetDWORD(key, "CacheNonProxyRequests", m_CacheNonProxyRequests);
    ConfigSetDWORD(key, "PrependResource", m_PrependResource);
    ConfigSetString(key, "PrependInfo", m_PrependInfo.c_str());
    ConfigSetString(key, "RedirectURL", m_RedirectURL.c_str());
    ConfigSetString(key, "ServerRoot", m_ServerRoot.c_str());
    ConfigSetString(key, "DefaultFilename", m_DefaultFilename.c_str());
    ConfigSetDWORD(key, "AllowDirectoryBrowsing", m_AllowDirectoryBrowsing);
    ConfigSetDWORD(key, "UseJavaClient", m_UseJavaClient);
    ConfigSetDWORD(key, "EnableCGI", m_EnableCGI);
    ConfigSetString(key, "CGIRoot", m_CGIRoot.c_str());
    ConfigSetString(key, "CGILabel", m_CGILabel.c_str());
}

void CWWWService::Load(const std::string& keyPath) {
    CTCPService::Load(keyPath);
    const char* key = keyPath.c_str();
    m_CacheNonProxyRequests = ConfigGetDWORD(key, "CacheNonProxyRequests", 0);
    m_PrependResource = ConfigGetDWORD(key, "PrependResource", 0);
    m_PrependInfo = ConfigGetString(key, "PrependInfo", "");
    m_RedirectURL = ConfigGetString(key, "RedirectURL", "");
    m_ServerRoot = ConfigGetString(key, "ServerRoot", "");
    m_DefaultFilename = ConfigGetString(key, "DefaultFilename", "index.html");
    m_AllowDirectoryBrowsing = ConfigGetDWORD(key, "AllowDirectoryBrowsing", 0);
    m_UseJavaClient = ConfigGetDWORD(key, "UseJavaClient", 0);
    m_EnableCGI = ConfigGetDWORD(key, "EnableCGI", 0);
    m_CGIRoot = ConfigGetString(key, "CGIRoot", "");
    m_CGILabel = ConfigGetString(key, "CGILabel", "cgi-bin");
}

std::unique_ptr<CTCPSession> CWWWService::CreateSession(SOCKET accepted) {
    return std::make_unique<CWWWSession>(accepted);
}

}  // namespace kelvane
