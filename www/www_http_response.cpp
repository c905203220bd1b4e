// The server's response: its header read, parsed and rebuilt, and the relay of its body.

#include "www/www_session.h"

namespace kelvane {

int CWWWSession::HTTPReceiveResponse() {
    return 0;
}

void CWWWSession::ParseResponseHeader() {}

void CWWWSession::ProcessResponse() {}

bool CWWWSession::ReadServerData() {
    return false;
}

void CWWWSession::RelayServerData() {}

}  // namespace kelvane
