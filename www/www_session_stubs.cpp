// The call points of the local web server and FTP for browsers, each to be a class of its own. Until
// those parts are built, a request that needs one gets the notice page of its unavailable case: a local
// file is not found, CGI is not enabled, and FTP is reached only through an upstream WWW proxy.

#include "engine/tcp_service.h"
#include "www/www_session.h"

namespace kelvane {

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
