#pragma once
// CSOCKSService: the SOCKS proxy (type 7, port 1080). Each accepted connection becomes a
// CSOCKSSession with a copy of the service's SOCKSSettings.
//
// Registry form: the TCP service's values, then "UseRFC1929", "DoReverseLookups",
// "ReferHTTPRequests", "CacheReferredHTTPRequests", "UseSpecifiedPolicy" (DWORDs) and "HTTPPolicy"
// (string). Archive form: the TCP service's form, then the five flags as 32-bit words and
// HTTPPolicy as a string, in the same order; throws CArchiveException. Both forms are walked from
// one row table (socks_service.cpp).
//
// Threads: the settings are written by the engine thread (load, administration) and copied into a
// session when its connection is accepted.

#include <memory>
#include <string>

#include "engine/tcp_service.h"

namespace kelvane {

// The SOCKS settings, in declared order.
struct SOCKSSettings {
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

    bool operator==(const SOCKSSettings&) const = default;
};

class CSOCKSService : public CTCPService {
    KELVANE_DECLARE_DYNCREATE(CSOCKSService)

  public:
    static constexpr DWORD kTypeId = 7;
    static constexpr DWORD kDefaultPort = 1080;

    CSOCKSService();

    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;
    // A CSOCKSSession for `accepted` with these settings.
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;

    SOCKSSettings m_Settings;
};

}  // namespace kelvane
