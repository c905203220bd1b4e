/*
 * Turns the bytes of a request header into texts, then into a target and a body length.
 * ParseRequestHeader runs a state machine once over the bytes and refuses the result if the walk
 * or the later checks found a forbidden byte. SplitHostText then takes the host text, with the
 * protocol code of the scheme, and fills the target from which RequestURL and RequestDescription
 * are put together. RequestBodyLength works from the method and the finished header list. No state
 * is kept between calls.
 */
#include "www/request_line_parser.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "foundation/text_helpers.h"
#include "www/protocol_code.h"

namespace kelvane {

namespace {

// The states follow the order of the request line, with two short cuts: CONNECT goes from Method
// straight to Host, and a request line that starts its target with "/" goes from Scheme to Path.
// There is no end state: the blank line after the headers leaves the walk in HeaderName.
enum class State { Method, Scheme, SchemeSlashes, Host, Path, Query, Version, HeaderName, HeaderValue };

constexpr std::string_view kConnectMethod = "CONNECT";
constexpr std::string_view kConnectScheme = "SSL";
constexpr std::string_view kDefaultScheme = "http";
// The "//" after a scheme's colon.
constexpr int kSchemeSlashes = 2;
// The longest host name the name system can hold.
constexpr std::size_t kLongestHostName = 255;
constexpr std::string_view kInternalResourcePrefix = "/kelvane-internal";

bool HasControlCharacter(const std::string& text) {
    // The length 4 is given because the set holds a zero byte, at which a plain C string would
    // end.
    return text.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string::npos;
}

bool IsControlByte(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool HasAnyControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), IsControlByte);
}

bool IsHostNameByte(char c) {
    // std::isalnum is undefined for negative values other than EOF, hence the cast.
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_';
}

// One pass over one header. It writes into the caller's request as it goes, so that object must
// outlive it and is partly or wholly filled even when Malformed is true. A fault only sets the
// flag and the walk goes on, so Malformed has to be asked after Walk.
class HeaderWalk {
  public:
    explicit HeaderWalk(ParsedRequest& request) : m_Request(request) {}

    void Walk(const std::uint8_t* data, std::size_t length) {
        bool afterCR = false;
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<char>(data[i]);
            // A zero byte or a carriage return that ends no line is read differently by the next
            // server, which is how a second request is smuggled past this one.
            if (c == '\0' || (afterCR && c != '\n')) {
                m_Malformed = true;
            }
            afterCR = c == '\r';
            Step(c);
        }
    }

    bool Malformed() const { return m_Malformed; }

  private:
    void Step(char c) {
        switch (m_State) {
            case State::Method:
                MethodByte(c);
                return;
            case State::Scheme:
                SchemeByte(c);
                return;
            case State::SchemeSlashes:
                SchemeSlashByte(c);
                return;
            case State::Host:
                HostByte(c);
                return;
            case State::Path:
                PathByte(c);
                return;
            case State::Query:
                QueryByte(c);
                return;
            case State::Version:
                VersionByte(c);
                return;
            case State::HeaderName:
                HeaderNameByte(c);
                return;
            case State::HeaderValue:
                HeaderValueByte(c);
                return;
        }
    }

    void MethodByte(char c) {
        if (c != ' ') {
            m_Request.method += c;
            return;
        }
        // The comparison is exact, so "connect" is read as a method followed by a URL. CONNECT
        // carries only a host and port, so no scheme or slashes are expected.
        if (m_Request.method == kConnectMethod) {
            m_Request.isConnect = true;
            m_Request.scheme = kConnectScheme;
            m_State = State::Host;
        } else {
            m_State = State::Scheme;
        }
    }

    void SchemeByte(char c) {
        if (c == '/') {
            m_Request.noScheme = true;
            m_Request.scheme = kDefaultScheme;
            m_Request.path = "/";
            m_State = State::Path;
        } else if (c == ':') {
            m_State = State::SchemeSlashes;
        } else {
            m_Request.scheme += c;
        }
    }

    // "scheme:" must go on with "//": read any other way, "http:127.0.0.1:81/" names a host that
    // the browser never wrote.
    void SchemeSlashByte(char c) {
        if (c != '/') {
            m_Malformed = true;
            m_State = State::Host;
            // The byte is handed on because it already belongs to the host text; the request is
            // refused in the end all the same.
            HostByte(c);
            return;
        }
        if (++m_SlashesSeen == kSchemeSlashes) {
            m_State = State::Host;
        }
    }

    void HostByte(char c) {
        if (c == '/') {
            m_Request.path = "/";
            m_State = State::Path;
        } else if (c == ' ') {
            // A URL that ends after the host leaves the path empty, which RequestURL writes as
            // "/".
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
        // "/a?" gives the path "/a?" and an empty query, while "/a?b" gives "/a" and "b", without
        // the question mark.
        if (m_Request.query.empty()) {
            // A bare "?" belongs to the path.
            m_Request.path += '?';
        }
        m_State = State::Version;
    }

    void VersionByte(char c) {
        // Only here does a line feed end the request line; in the earlier states it is stored as
        // part of the text, which ParseRequestHeader then refuses.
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
            // A blank or a control byte in a name makes servers disagree about where it ends.
            if (c == ' ' || IsControlByte(c)) {
                m_Malformed = true;
            }
            // A line without a colon runs on into the next line's name.
            m_Name += c;
        }
    }

    void HeaderValueByte(char c) {
        if (c == '\n') {
            // A header is added only when its line feed arrives. Later colons stay in the value:
            // "Host: a:81" gives "Host" and "a:81". Blanks at the end are kept, so readers of the
            // value must allow for them.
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
    int m_SlashesSeen = 0;
    bool m_Malformed = false;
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
        // Testing after each digit keeps the value at 65535 or less before the next
        // multiplication, so a long run of digits cannot overflow. "65536" stops here and "0080"
        // gives 80.
        if (value > kHighestPort) {
            return false;
        }
    }
    port = value;
    // For "0" the port is set to 0 and the result is still false.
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
    HeaderWalk walk(request);
    walk.Walk(data, length);
    // The method is held to the stricter test, any control byte; the other parts are searched only
    // for the four characters of HasControlCharacter.
    if (walk.Malformed() || HasAnyControlByte(request.method)) {
        return false;
    }
    // This also refuses a request line without a version: in "GET /a" the line end is taken into
    // the path and found here.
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
    // The last "@" is used so that a password may hold one: for FTP "u:p@q@h" gives user "u",
    // password "p@q" and host "h". Credentials are only ever set here, not cleared, so the target
    // should start fresh.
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
    // "h" and "h:" both end here with the default port. When a written port is refused below, the
    // host and port text are already filled in.
    if (target.portText.empty()) {
        target.port = DefaultPort(protocol);
        return true;
    }
    return PortNumber(target.portText, target.port);
}

bool IsValidHostName(const std::string& host) {
    return !host.empty() && host.size() <= kLongestHostName &&
           std::all_of(host.begin(), host.end(), IsHostNameByte);
}

bool RequestBodyLength(const std::string& method, const CHTTPHeaderList& headers, std::int64_t& length) {
    constexpr std::int64_t kLongestBody = std::int64_t{1} << 52;
    if (method == kConnectMethod) {
        length = kUnlimitedBody;
        return true;
    }
    const bool hasBody = EqualsIgnoringCase(method, "POST") || EqualsIgnoringCase(method, "PUT");
    // Transfer-Encoding is tested first, so Content-Length headers are then neither read nor
    // checked.
    if (hasBody && headers.Has("Transfer-Encoding")) {
        length = kUnlimitedBody;
        return true;
    }
    std::optional<std::int64_t> declared;
    // Every Content-Length is checked whatever the method, so a GET with the value "abc" is
    // refused although its body length would be 0. Repeats are accepted when their numbers agree,
    // as "5" and "05" do.
    for (const CHTTPHeader& header : headers.Headers()) {
        if (!EqualsIgnoringCase(header.name, "Content-Length")) {
            continue;
        }
        std::int64_t value = 0;
        const std::string& text = header.value;
        // For an empty or all-blank value the search gives npos, and adding 1 wraps it to 0.
        const std::size_t end = text.find_last_not_of(" \t") + 1;
        if (end == 0) {
            return false;
        }
        for (std::size_t at = 0; at < end; ++at) {
            // The limit is tested before the digit is added, so the product is at most ten times
            // 2^52 plus 9, about 4.5e16, which fits in 64 bits.
            if (text[at] < '0' || text[at] > '9' || value > kLongestBody) {
                return false;
            }
            value = value * 10 + (text[at] - '0');
        }
        if (declared && *declared != value) {
            return false;
        }
        declared = value;
    }
    length = hasBody ? declared.value_or(0) : 0;
    return true;
}

std::string RequestURL(const RequestTarget& target, const std::string& path) {
    std::string url = target.host;
    // "h" and "h:80" give the same URL for HTTP, "h/a" for the path "/a", so both spellings name
    // one resource. The query appears only if the caller's path holds it.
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
    // Unlike the URL, this keeps a written port even when it is 80, and leaves an empty path
    // empty.
    if (!target.portText.empty()) {
        description += ':';
        description += target.portText;
    }
    description += path;
    return description;
}

bool IsInternalResourcePath(const std::string& path) {
    // Letter case counts, and whatever follows the prefix is accepted: "/kelvane-internal/a.gif"
    // matches, "/Kelvane-internal" does not.
    return path.starts_with(kInternalResourcePrefix);
}

}  // namespace kelvane
