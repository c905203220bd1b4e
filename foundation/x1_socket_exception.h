#pragma once
// The failure of a socket operation: the socket error number (platform/socket_errors.h; 0 for a
// failure that is not the socket layer's) and its text. Thrown by value, caught by reference.

#include <exception>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

class X1SocketException : public std::exception {
  public:
    // With `text` null the text is the registry value named by the code under
    // "ErrorStrings\SocketErrors" when it is set and not empty, else the built-in text for the code,
    // else "Socket Error <code>". Reads the registry; any thread.
    explicit X1SocketException(int code, const char* text = nullptr);

    int GetCode() const { return m_Code; }
    const std::string& GetText() const { return m_Text; }
    const char* what() const noexcept override { return m_Text.c_str(); }

  private:
    int m_Code;
    std::string m_Text;
};

// The text for `code` as the exception without a given text has it.
std::string SocketErrorText(int code);

// "HostnameLookupFailed" (registry or built-in) with `host` in place of its "%s". The registry text
// is never used as a format, so a stray '%' in it is harmless.
std::string HostnameLookupFailedText(const std::string& host);

}  // namespace kelvane
