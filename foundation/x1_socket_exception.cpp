/*
 * Settles an exception's text while the object is built, trying configured wording before the
 * built-in table, so what() later only returns a stored string.
 */
#include "foundation/x1_socket_exception.h"

#include <string>

#include "foundation/config_store.h"
#include "foundation/foundation_texts.h"

namespace kelvane {

namespace {

std::string BuiltInText(int code) {
    for (const auto& entry : foundation_texts::kBuiltInTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // This template must contain "%i": without it find gives npos and replace throws
    // std::out_of_range.
    std::string text = foundation_texts::kUnknownSocketError;
    return text.replace(text.find("%i"), 2, std::to_string(code));
}

}  // namespace

X1SocketException::X1SocketException(int code, const char* text)
    : m_Code(code), m_Text(text != nullptr ? std::string(text) : SocketErrorText(code)) {}

std::string SocketErrorText(int code) {
    // The value name is the code as an unsigned decimal, so -1 is looked up as "4294967295".
    std::string name = std::to_string(static_cast<DWORD>(code));
    std::string configured = ConfigGetString(foundation_texts::kSocketErrorsKey, name.c_str(), "");
    return configured.empty() ? BuiltInText(code) : configured;
}

std::string HostnameLookupFailedText(const std::string& host) {
    std::string text =
        ConfigGetString(foundation_texts::kSocketErrorsKey, foundation_texts::kHostnameLookupFailedValue,
                        foundation_texts::kHostnameLookupFailedDefault);
    std::size_t at = text.find("%s");
    // Only the first "%s" is filled; a text without one is returned unchanged, without the host.
    if (at != std::string::npos) {
        text.replace(at, 2, host);
    }
    return text;
}

}  // namespace kelvane
