#pragma once
// CSOCKSService: the SOCKS proxy (type 7, port 1080). Each accepted connection becomes a
// CSOCKSSession with a copy of the service's SOCKSSettings.
//
// Registry form: the TCP service's values, then "UseRFC1929", "DoReverseLookups",
// "ReferHTTPRequests", "CacheReferredHTTPRequests", "UseSpecifiedPolicy" (DWORDs) and "HTTPPolicy"
// (string). Archive form: the TCP service's form, then the five flags as 32-bit words and
// HTTPPolicy as a string, in the same order; throws CArchiveException. The row table in the .cpp
// holds the order and the load defaults; a session gets the struct by value.
//
// Threads: the settings are written by the engine thread (load, administration) and copied into a
// session when its connection is accepted.

#include <memory>
#include <span>
#include <string>

#include "engine/tcp_service.h"

namespace kelvane {

// The six settings of the SOCKS proxy, as a new service has them, in declared order.
struct SOCKSServiceSettings {
    // SOCKS 5 clients may log on with user name and password (RFC 1929) when the service's right
    // asks for a higher level than their machine has.
    DWORD m_UseRFC1929 = 0;
    // A CONNECT to port 80 or 8080 whose first data is a plain HTTP request goes to a WWW session.
    DWORD m_ReferHTTPRequests = 1;
    // An IPv4 destination the name cache cannot name is named by a reverse look-up.
    DWORD m_DoReverseLookups = 0;
    DWORD m_CacheReferredHTTPRequests = 1;
    // Handed-over HTTP requests take rights and log target from the WWW service named HTTPPolicy.
    DWORD m_UseSpecifiedPolicy = 0;
    std::string m_HTTPPolicy;

    bool operator==(const SOCKSServiceSettings&) const = default;
};

std::span<const SettingRow<SOCKSServiceSettings>> SOCKSServiceSettingRows();

class CSOCKSService : public CTCPService, public SOCKSServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CSOCKSService)

  public:
    static constexpr DWORD kTypeId = 7;
    static constexpr DWORD kDefaultPort = 1080;

    CSOCKSService();

    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;
    // A CSOCKSSession for `accepted` with a copy of the six settings.
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;
};

}  // namespace kelvane
