#include "www/request_line_parser.h"

#include <string_view>

#include "foundation/text_helpers.h"
#include "www/protocol_code.h"

namespace kelvane {

namespace {

enum class State { Method, Scheme, Host, Path, Query, Version, HeaderName, HeaderValue };

constexpr std::string_view kConnectMethod = "CONNECT";
constexpr std::string_view kConnectScheme = "SSL";
constexpr std::string_view kDefaultScheme = "http";
// The "//" after a scheme's colon.
constexpr std::size_t kSchemeSlashes = 2;
constexpr std::string_view kInternalResourcePrefix = "/kelvane-internal";

bool HasControlCharacter(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string::npos;
}

class HeaderWalk {
  public:
    explicit HeaderWalk(ParsedRequest& request) : m_Request(request) {}

    void Walk(const std::uint8_t* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            i += Step(static_cast<char>(data[i]));
        }
    }

  private:
    // Takes one byte; answers how many of the following bytes to skip.
    std::size_t Step(char c) {
        switch (m_State) {
            case State::Method:
                return MethodByte(c);
            case State::Scheme:
                return SchemeByte(c);
            case State::Host:
                HostByte(c);
                return 0;
            case State::Path:
                PathByte(c);
                return 0;
            case State::Query:
                QueryByte(c);
                return 0;
            case State::Version:
                VersionByte(c);
                return 0;
            case State::HeaderName:
                HeaderNameByte(c);
                return 0;
            case State::HeaderValue:
                HeaderValueByte(c);
                return 0;
        }
        return 0;
    }

    std::size_t MethodByte(char c) {
        if (c != ' ') {
            m_Request.method += c;
            return 0;
        }
        if (m_Request.method == kConnectMethod) {
            m_Request.isConnect = true;
            m_Request.scheme = kConnectScheme;
            m_State = State::Host;
        } else {
            m_State = State::Scheme;
        }
        return 0;
    }

    std::size_t SchemeByte(char c) {
        if (c == '/') {
            m_Request.noScheme = true;
            m_Request.scheme = kDefaultScheme;
            m_Request.path = "/";
            m_State = State::Path;
        } else if (c == ':') {
            m_State = State::Host;
            return kSchemeSlashes;
        } else {
            m_Request.scheme += c;
        }
        return 0;
    }

    void HostByte(char c) {
        if (c == '/') {
            m_Request.path = "/";
            m_State = State::Path;
        } else if (c == ' ') {
            m_State = State::Version;
        } else {
            m_Request.hostText += c;
        }
    }

    void PathByte(char c) {
        if (c == '?') {
            m_State = State::Query;
        } else if (c == ' ') {
            m_State = State::Version;
        } else {
            m_Request.path += c;
        }
    }

    void QueryByte(char c) {
        if (c != ' ') {
            m_Request.query += c;
            return;
        }
        if (m_Request.query.empty()) {
            // A bare "?" belongs to the path.
            m_Request.path += '?';
        }
        m_State = State::Version;
    }

    void VersionByte(char c) {
        if (c == '\n') {
            m_State = State::HeaderName;
        } else if (c != '\r') {
            m_Request.version += c;
        }
    }

    void HeaderNameByte(char c) {
        if (c == ':') {
            m_State = State::HeaderValue;
        } else if (c != '\r' && c != '\n') {
            // A line without a colon runs on into the next line's name.
            m_Name += c;
        }
    }

    void HeaderValueByte(char c) {
        if (c == '\n') {
            m_Request.headers.Add(m_Name, TrimLeadingWhiteSpace(m_Value));
            m_Name.clear();
            m_Value.clear();
            m_State = State::HeaderName;
        } else if (c != '\r') {
            m_Value += c;
        }
    }

    ParsedRequest& m_Request;
    State m_State = State::Method;
    std::string m_Name;
    std::string m_Value;
};

// The number in `text` when it is all digits and from 1 to 65535.
bool PortNumber(const std::string& text, DWORD& port) {
    constexpr DWORD kHighestPort = 65535;
    if (text.empty()) {
        return false;
    }
    DWORD value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<DWORD>(c - '0');
        if (value > kHighestPort) {
            return false;
        }
    }
    port = value;
    return value != 0;
}

DWORD DefaultPort(DWORD protocol) {
    switch (protocol) {
        case kProtocolHTTP:
        case kProtocolHTTPS:
        case kProtocolSSL:
            return 80;
        case kProtocolFTP:
            return 21;
        default:
            return 0;
    }
}

}  // namespace

bool ParseRequestHeader(const std::uint8_t* data, std::size_t length, ParsedRequest& request) {
    HeaderWalk(request).Walk(data, length);
    for (const std::string* part : {&request.method, &request.scheme, &request.hostText, &request.path,
                                    &request.query, &request.version}) {
        if (HasControlCharacter(*part)) {
            return false;
        }
    }
    return true;
}

bool SplitHostText(const std::string& hostText, DWORD protocol, RequestTarget& target) {
    std::string hostPort = hostText;
    if (const std::size_t at = hostText.rfind('@'); at != std::string::npos) {
        hostPort = hostText.substr(at + 1);
        const std::string userInfo = hostText.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        if (protocol == kProtocolFTP && colon != std::string::npos) {
            target.user = userInfo.substr(0, colon);
            target.password = userInfo.substr(colon + 1);
            target.credentials = true;
        }
    }
    const std::size_t colon = hostPort.find(':');
    target.host = hostPort.substr(0, colon);
    target.portText = colon == std::string::npos ? std::string() : hostPort.substr(colon + 1);
    if (target.portText.empty()) {
        target.port = DefaultPort(protocol);
        return true;
    }
    return PortNumber(target.portText, target.port);
}

std::string RequestURL(const RequestTarget& target, const std::string& path) {
    std::string url = target.host;
    if (target.port != 80) {
        url += ':';
        url += target.portText;
    }
    url += path.empty() ? std::string("/") : path;
    return url;
}

std::string RequestDescription(const std::string& scheme, const RequestTarget& target,
                               const std::string& path) {
    std::string description = scheme + "://" + target.host;
    if (!target.portText.empty()) {
        description += ':';
        description += target.portText;
    }
    description += path;
    return description;
}

bool IsInternalResourcePath(const std::string& path) {
    return path.starts_with(kInternalResourcePrefix);
}

}  // namespace kelvane
