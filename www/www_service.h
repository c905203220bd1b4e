#pragma once
// CWWWService: the WWW proxy (type 2, port 80). Each accepted connection becomes a CWWWSession.
//
// Registry form: the TCP service's values, then CacheNonProxyRequests, PrependResource, PrependInfo,
// RedirectURL, ServerRoot, DefaultFilename, AllowDirectoryBrowsing, UseJavaClient, EnableCGI,
// CGIRoot, CGILabel. Archive form: the TCP service's form, then the same eleven in the order of the
// members of WWWServiceSettings (DWORDs as 32-bit words, strings in the archive's string form). The
// row table in the .cpp holds both orders and the load defaults; a session gets the struct by value.

#include <memory>
#include <span>
#include <string>

#include "engine/tcp_service.h"

namespace kelvane {

// The eleven settings of the WWW proxy, as a new service has them.
struct WWWServiceSettings {
    DWORD m_CacheNonProxyRequests = 0;
    DWORD m_PrependResource = 0;
    std::string m_PrependInfo;
    std::string m_RedirectURL;
    std::string m_ServerRoot;
    std::string m_DefaultFilename;
    DWORD m_AllowDirectoryBrowsing = 0;
    DWORD m_EnableCGI = 0;
    std::string m_CGIRoot;
    std::string m_CGILabel;
    DWORD m_UseJavaClient = 0;
};

std::span<const SettingRow<WWWServiceSettings>> WWWServiceSettingRows();

class CWWWService : public CTCPService, public WWWServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CWWWService)

  public:
    static constexpr DWORD kTypeId = 2;
    static constexpr DWORD kDefaultPort = 80;

    CWWWService();

    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;
    // A CWWWSession with a copy of the eleven settings.
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;
};

}  // namespace kelvane
