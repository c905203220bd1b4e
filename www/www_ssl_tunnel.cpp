// The SSL tunnel of a CONNECT request, and the relay of client data.

#include "www/www_session.h"

namespace kelvane {

void CWWWSession::SSLPreProcessRequest() {
    SendNotice(notice_status::kProtocolNotSupported, notices::kProtocolError);
    Terminate(kEndRefused);
}

void CWWWSession::RelayClientData() {}

}  // namespace kelvane
