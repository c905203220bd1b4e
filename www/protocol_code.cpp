/*
 * Maps a scheme to its protocol code by comparing the whole text with a fixed table, so "HTTPS"
 * cannot match the "HTTP" row; an empty scheme is told apart from an unknown one.
 */
#include "www/protocol_code.h"

#include <utility>

#include "foundation/text_helpers.h"

namespace kelvane {

DWORD ProtocolFromScheme(std::string_view scheme) {
    if (scheme.empty()) {
        return kProtocolNone;
    }
    static constexpr std::pair<std::string_view, DWORD> kSchemes[] = {
        {"HTTP", kProtocolHTTP},     {"HTTPS", kProtocolHTTPS}, {"FTP", kProtocolFTP},
        {"GOPHER", kProtocolGopher}, {"WAIS", kProtocolWAIS},   {"SSL", kProtocolSSL},
    };
    for (const auto& [name, code] : kSchemes) {
        if (EqualsIgnoringCase(scheme, name)) {
            return code;
        }
    }
    return kProtocolOther;
}

}  // namespace kelvane
