#pragma once
// The protocol codes of a WWW request, by its scheme.

#include <string_view>

#include "platform/win_types.h"

namespace kelvane {

enum ProtocolCode : DWORD {
    kProtocolNone = 0,
    kProtocolOther = 1,
    kProtocolHTTP = 2,
    kProtocolHTTPS = 3,
    kProtocolFTP = 4,
    kProtocolGopher = 5,
    kProtocolWAIS = 6,
    kProtocolSSL = 7,
};

// Empty 0, "HTTP" 2, "HTTPS" 3, "FTP" 4, "GOPHER" 5, "WAIS" 6, "SSL" 7 (any case), any other 1.
DWORD ProtocolFromScheme(std::string_view scheme);

}  // namespace kelvane
