// The call points of the cache, the local web server and FTP for browsers, each to be a class of its
// own. Until those parts are built, a request that needs one gets the notice page of its unavailable case: no
// cache entry is ever used or opened, a local file is not found, CGI is not enabled, and FTP is reached only
// through an upstream WWW proxy.

#include "engine/tcp_service.h"
#include "www/www_session.h"

namespace kelvane {

void CWWWSession::CheckCache() {
    m_Cache.m_CacheAction = kCacheFetch;
    m_Cache.m_StoreInCache = false;
}

bool CWWWSession::SendCachedCopy() {
    return false;
}

void CWWWSession::FinishCacheEntry(bool /*complete*/) {
    m_Cache.m_CacheEntryOpen = false;
}

bool CWWWSession::CacheEntryMatchesLength(const std::string& /*contentLength*/) {
    return false;
}

bool CWWWSession::WriteCacheEntry(const char* /*data*/, int /*count*/) {
    return true;
}

void CWWWSession::ServeFile(const std::string& /*path*/) {
    SendNotice(www_texts::notice_status::kNotFound, www_texts::notices::kFileAccessDenied);
}

void CWWWSession::SendFileHeader(const std::string& path) {
    ServeFile(path);
}

void CWWWSession::RunCGI(const std::string& /*path*/) {
    // No program runs, so nothing is left to wait for.
    SendNotice(www_texts::notice_status::kAccessDenied, www_texts::notices::kCGINotEnabled);
    Terminate(kEndRefused);
}

void CWWWSession::FTPProcessRequest() {
    if (m_ConnectMethod == CTCPService::kConnectUpstreamProxy) {
        HTTPProcessRequest();
        return;
    }
    SendNotice(www_texts::notice_status::kProtocolNotSupported, www_texts::notices::kProtocolError);
    Terminate(kEndRefused);
}

}  // namespace kelvane
