// Forwarding of an HTTP request to the origin server or the upstream proxy.

#include "www/www_session.h"

namespace kelvane {

void CWWWSession::HTTPProcessRequest() {
    SendNotice(notice_status::kProtocolNotSupported, notices::kProtocolError);
    Terminate(kEndRefused);
}

}  // namespace kelvane
