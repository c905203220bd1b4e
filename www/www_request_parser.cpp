// Parsing of the browser's request and the handling of requests addressed to the gateway itself.

#include "www/www_session.h"

namespace kelvane {

int CWWWSession::ParseRequest() {
    return kParseMalformed;
}

}  // namespace kelvane
