#pragma once
// The tests' way into a WWW session's state groups: they set up a request as the parser would
// have left it, or read what a step decided.

#include "www/www_session.h"

namespace kelvane {

struct WWWSessionPeer {
    static WWWClientSide& Client(CWWWSession& session) { return session.m_Client; }
    static WWWRequestState& Request(CWWWSession& session) { return *session.m_Request; }
    static WWWResponseState& Response(CWWWSession& session) { return *session.m_Response; }
    static WWWCacheChoices& Cache(CWWWSession& session) { return session.m_Cache; }
    static WWWFTPLogOn& FTPLogOn(CWWWSession& session) { return *session.m_FTPLogOn; }
    static WWWHandOver& HandOver(CWWWSession& session) { return session.m_HandOver; }
};

}  // namespace kelvane
