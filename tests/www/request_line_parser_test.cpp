// The walk over a request header and the target it names, as tables of request texts.

#include "www/request_line_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "www/protocol_code.h"

namespace kelvane {
namespace {

ParsedRequest Parse(const std::string& text, bool* wellFormed = nullptr) {
    ParsedRequest request;
    const bool ok =
        ParseRequestHeader(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), request);
    if (wellFormed != nullptr) {
        *wellFormed = ok;
    }
    return request;
}

struct LineCase {
    const char* text;
    const char* method;
    const char* scheme;
    const char* hostText;
    const char* path;
    const char* query;
    const char* version;
    bool noScheme;
};

TEST(RequestLineParser, RequestLinesGiveTheirParts) {
    const LineCase cases[] = {
        {"GET http://example.com/a/b.html HTTP/1.0\r\n\r\n", "GET", "http", "example.com", "/a/b.html", "",
         "HTTP/1.0", false},
        {"GET http://example.com HTTP/1.0\r\n\r\n", "GET", "http", "example.com", "", "", "HTTP/1.0", false},
        {"GET http://example.com:8080/x?a=1&b=2 HTTP/1.1\r\n\r\n", "GET", "http", "example.com:8080", "/x",
         "a=1&b=2", "HTTP/1.1", false},
        // A bare "?" stays in the path; the query is empty.
        {"GET http://example.com/search? HTTP/1.0\r\n\r\n", "GET", "http", "example.com", "/search?", "",
         "HTTP/1.0", false},
        // A "?" inside the query belongs to the query.
        {"GET http://h/p?a?b HTTP/1.0\r\n\r\n", "GET", "http", "h", "/p", "a?b", "HTTP/1.0", false},
        {"CONNECT secure.example.com:443 HTTP/1.0\r\n\r\n", "CONNECT", "SSL", "secure.example.com:443", "",
         "", "HTTP/1.0", false},
        // The origin form: no scheme.
        {"GET /index.html HTTP/1.0\r\n\r\n", "GET", "http", "", "/index.html", "", "HTTP/1.0", true},
        {"GET / HTTP/1.0\r\n\r\n", "GET", "http", "", "/", "", "HTTP/1.0", true},
        {"POST ftp://user:pw@ftp.example.com/pub/ HTTP/1.0\r\n\r\n", "POST", "ftp", "user:pw@ftp.example.com",
         "/pub/", "", "HTTP/1.0", false},
        {"GET https://example.com/ HTTP/1.0\r\n\r\n", "GET", "https", "example.com", "/", "", "HTTP/1.0",
         false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        const ParsedRequest request = Parse(c.text, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.scheme, c.scheme);
        EXPECT_EQ(request.hostText, c.hostText);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(request.noScheme, c.noScheme);
        EXPECT_EQ(request.isConnect, std::string(c.method) == "CONNECT");
    }
}

TEST(RequestLineParser, ControlCharactersInTheRequestLineMakeItMalformed) {
    const char* cases[] = {
        "G\tET http://h/ HTTP/1.0\r\n\r\n",
        "GET http://h\tx/ HTTP/1.0\r\n\r\n",
        "GET http://h/a\tb HTTP/1.0\r\n\r\n",
        "GET http://h/a?b\tc HTTP/1.0\r\n\r\n",
        "GET http://h/ HTTP/1.0\t\r\n\r\n",
        "GET h\ttp://h/ HTTP/1.0\r\n\r\n",
        // A request line without a version keeps its line end in the path or host.
        "GET http://h/a\r\n",
        "CONNECT h:443\r\n",
        "GET\r\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        bool ok = true;
        Parse(text, &ok);
        EXPECT_FALSE(ok);
    }
    const char zeroText[] = "GET http://h/a\0b HTTP/1.0\r\n\r\n";
    const std::string withZero(zeroText, sizeof zeroText - 1);
    bool ok = true;
    Parse(withZero, &ok);
    EXPECT_FALSE(ok) << "a zero byte in the path";
    Parse("GET http://h/ HTTP/1.0\r\nX-Tab:\ta\tb\r\n\r\n", &ok);
    EXPECT_TRUE(ok) << "header values are not request-line texts";
}

TEST(RequestLineParser, LinesThatServersWouldReadDifferentlyMakeTheRequestMalformed) {
    const std::string cases[] = {
        // "scheme:" without "//": the host would start two bytes later than written.
        "GET http:127.0.0.1:18481/x HTTP/1.0\r\n\r\n",
        "GET http:/127.0.0.1/x HTTP/1.0\r\n\r\n",
        "GET http:\\\\h/ HTTP/1.0\r\n\r\n",
        // Only the exact "CONNECT" opens a tunnel; any other case reads "h:" as a scheme.
        "connect h:443 HTTP/1.0\r\n\r\n",
        "G\x01"
        "ET http://h/ HTTP/1.0\r\n\r\n",
        "GET\x7F http://h/ HTTP/1.0\r\n\r\n",
        "GET http://h/ HTTP/1.0\r\nX-A: a\rb\r\n\r\n",
        "GET http://h/ HTTP/1.0\rX-A: a\r\n\r\n",
        std::string("GET http://h/ HTTP/1.0\r\nX-A: a\0b\r\n\r\n", 36),
        std::string("GET http://h/ HTTP/1.0\r\nX-\0A: b\r\n\r\n", 35),
        "GET http://h/ HTTP/1.0\r\nX A: b\r\n\r\n",
        "GET http://h/ HTTP/1.0\r\nContent-Length : 5\r\n\r\n",
        "GET http://h/ HTTP/1.0\r\nX\x01"
        "A: b\r\n\r\n",
        "GET http://h/ HTTP/1.0\r\nX\x1B[A: b\r\n\r\n",
        // A folded line: its blank would start the next name.
        "GET http://h/ HTTP/1.0\r\nX-A: a\r\n folded\r\n\r\n",
        "GET http://h/ HTTP/1.0\r\nX-A: a\r\n\tfolded\r\n\r\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        bool ok = true;
        Parse(text, &ok);
        EXPECT_FALSE(ok);
    }
    for (const char* text :
         {"GET http://h/ HTTP/1.0\nHost: h\n\n", "GET http://h/ HTTP/1.0\r\nX-A:\ta b\x01\r\n\r\n",
          "GET https://h:443/ HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(text);
        bool ok = false;
        Parse(text, &ok);
        EXPECT_TRUE(ok);
    }
}

TEST(RequestTarget, OnlyNamesAndAddressesAreHosts) {
    const std::pair<std::string, bool> cases[] = {
        {"example.com", true},
        {"127.0.0.1", true},
        {"my-host_1.Example.COM", true},
        {std::string(255, 'a'), true},
        {"", false},
        {std::string(256, 'a'), false},
        {"exa mple.com", false},
        {"exa%2Emple.com", false},
        {"host\x01", false},
        {"h\xC3\xA9te", false},
        {"[::1]", false},
        {"a/b", false},
    };
    for (const auto& [host, valid] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(IsValidHostName(host), valid);
    }
}

TEST(RequestBody, OnlyTheDeclaredBodyFollowsTheHeader) {
    struct Case {
        const char* method;
        std::vector<std::pair<const char*, const char*>> headers;
        bool ok;
        std::int64_t length;
    };
    const Case cases[] = {
        {"GET", {}, true, 0},
        {"GET", {{"Content-Length", "12"}}, true, 0},
        {"HEAD", {}, true, 0},
        {"POST", {}, true, 0},
        {"POST", {{"Content-Length", "12"}}, true, 12},
        {"put", {{"content-length", "7 "}}, true, 7},
        {"POST", {{"Content-Length", "5"}, {"Content-Length", "5"}}, true, 5},
        {"POST", {{"Transfer-Encoding", "chunked"}}, true, kUnlimitedBody},
        {"CONNECT", {}, true, kUnlimitedBody},
        {"POST", {{"Content-Length", "5"}, {"Content-Length", "6"}}, false, 0},
        {"POST", {{"Content-Length", ""}}, false, 0},
        {"POST", {{"Content-Length", "-1"}}, false, 0},
        {"POST", {{"Content-Length", "1e3"}}, false, 0},
        {"POST", {{"Content-Length", "99999999999999999999999"}}, false, 0},
        {"GET", {{"Content-Length", "x"}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + (c.headers.empty() ? "" : c.headers.front().second));
        CHTTPHeaderList headers;
        for (const auto& [name, value] : c.headers) {
            headers.Add(name, value);
        }
        std::int64_t length = -2;
        ASSERT_EQ(RequestBodyLength(c.method, headers, length), c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(RequestLineParser, HeadersInArrivalOrderWithTheirValuesTrimmedInFront) {
    const ParsedRequest request = Parse(
        "GET http://h/ HTTP/1.0\r\nHost: h\r\nUser-Agent:   test/1.0 (x: y)\r\nAccept:\t*/*\r\n"
        "Empty:\r\nhost: second\r\n\r\n");
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : request.headers.Headers()) {
        headers.emplace_back(header.name, header.value);
    }
    const std::vector<std::pair<std::string, std::string>> expected{{"Host", "h"},
                                                                    {"User-Agent", "test/1.0 (x: y)"},
                                                                    {"Accept", "*/*"},
                                                                    {"Empty", ""},
                                                                    {"host", "second"}};
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(request.headers.Get("HOST"), "h") << "the first of that name, in any case";
}

TEST(RequestLineParser, AHeaderLineWithoutColonRunsIntoTheNextName) {
    const ParsedRequest request = Parse("GET http://h/ HTTP/1.0\r\nBroken\r\nHost: h\r\n\r\n");
    ASSERT_EQ(request.headers.Headers().size(), 1u);
    EXPECT_EQ(request.headers.Headers().front().name, "BrokenHost");
    EXPECT_EQ(request.headers.Headers().front().value, "h");
}

TEST(RequestLineParser, AnUnfinishedHeaderLineIsDropped) {
    const ParsedRequest request = Parse("GET http://h/ HTTP/1.0\r\nHost: h\r\nX-Cut: v");
    ASSERT_EQ(request.headers.Headers().size(), 1u);
    EXPECT_EQ(request.headers.Get("Host"), "h");
}

TEST(RequestLineParser, TheSchemeSeparatorSkipsTwoBytesEvenAtTheEnd) {
    bool ok = false;
    const ParsedRequest request = Parse("GET http:/", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(request.scheme, "http");
    EXPECT_EQ(request.hostText, "");
}

TEST(RequestLineParser, AnOversizedHeaderIsWalkedWhole) {
    std::string text = "GET http://h/ HTTP/1.0\r\n";
    for (int i = 0; i < 2000; ++i) {
        text += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    }
    text += "\r\n";
    ASSERT_GT(text.size(), 64u * 1024);
    bool ok = false;
    const ParsedRequest request = Parse(text, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(request.headers.Headers().size(), 2000u);
    EXPECT_EQ(request.headers.Get("X-Filler-1999"), std::string(40, 'v'));
}

struct TargetCase {
    const char* hostText;
    DWORD protocol;
    bool ok;
    const char* host;
    const char* portText;
    DWORD port;
    bool credentials;
    const char* user;
    const char* password;
};

TEST(RequestTarget, HostTextsGiveHostPortAndCredentials) {
    const TargetCase cases[] = {
        {"example.com", kProtocolHTTP, true, "example.com", "", 80, false, "", ""},
        {"example.com:8080", kProtocolHTTP, true, "example.com", "8080", 8080, false, "", ""},
        {"example.com:", kProtocolHTTP, true, "example.com", "", 80, false, "", ""},
        {"example.com:0080", kProtocolHTTP, true, "example.com", "0080", 80, false, "", ""},
        {"example.com:65535", kProtocolHTTP, true, "example.com", "65535", 65535, false, "", ""},
        {"example.com:443", kProtocolSSL, true, "example.com", "443", 443, false, "", ""},
        {"example.com", kProtocolSSL, true, "example.com", "", 80, false, "", ""},
        // "https" without a port is port 80: it is forwarded like HTTP.
        {"example.com", kProtocolHTTPS, true, "example.com", "", 80, false, "", ""},
        {"ftp.example.com", kProtocolFTP, true, "ftp.example.com", "", 21, false, "", ""},
        {"ftp.example.com:2121", kProtocolFTP, true, "ftp.example.com", "2121", 2121, false, "", ""},
        {"gopher.example.com", kProtocolGopher, true, "gopher.example.com", "", 0, false, "", ""},
        // Ports that are not a number from 1 to 65535.
        {"example.com:0", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:65536", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:99999999999999999999", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:80abc", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:-1", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:+80", kProtocolHTTP, false, "", "", 0, false, "", ""},
        {"example.com:80:81", kProtocolHTTP, false, "", "", 0, false, "", ""},
        // User information: the host follows the last "@".
        {"user:secret@ftp.example.com", kProtocolFTP, true, "ftp.example.com", "", 21, true, "user",
         "secret"},
        {"user:se:cr@et@ftp.example.com:2121", kProtocolFTP, true, "ftp.example.com", "2121", 2121, true,
         "user", "se:cr@et"},
        {"user@ftp.example.com", kProtocolFTP, true, "ftp.example.com", "", 21, false, "", ""},
        {"user:secret@example.com", kProtocolHTTP, true, "example.com", "", 80, false, "", ""},
        {"user:secret@evil.example@example.com:8080", kProtocolHTTP, true, "example.com", "8080", 8080, false,
         "", ""},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(std::string(c.hostText) + " protocol " + std::to_string(c.protocol));
        RequestTarget target;
        ASSERT_EQ(SplitHostText(c.hostText, c.protocol, target), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.portText, c.portText);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.credentials, c.credentials);
        EXPECT_EQ(target.user, c.user);
        EXPECT_EQ(target.password, c.password);
    }
}

struct UrlCase {
    const char* text;
    const char* url;
    const char* description;
};

// From the request text to the URL and the description, as the session forms them.
TEST(RequestTarget, URLsAndDescriptions) {
    const UrlCase cases[] = {
        {"CONNECT host:443 HTTP/1.0\r\n\r\n", "host:443/", "SSL://host:443"},
        {"GET http://host/a HTTP/1.0\r\n\r\n", "host/a", "http://host/a"},
        {"GET http://host HTTP/1.0\r\n\r\n", "host/", "http://host"},
        {"GET http://host:80/a HTTP/1.0\r\n\r\n", "host/a", "http://host:80/a"},
        {"GET http://host:8080/a?q=1 HTTP/1.0\r\n\r\n", "host:8080/a", "http://host:8080/a"},
        // FTP without a port: only the colon.
        {"GET ftp://ftp.example.com/pub HTTP/1.0\r\n\r\n", "ftp.example.com:/pub",
         "ftp://ftp.example.com/pub"},
        // The password never reaches the URL or the description.
        {"GET ftp://me:hidden@ftp.example.com:2121/ HTTP/1.0\r\n\r\n", "ftp.example.com:2121/",
         "ftp://ftp.example.com:2121/"},
        {"GET http://me:hidden@host/ HTTP/1.0\r\n\r\n", "host/", "http://host/"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedRequest request = Parse(c.text);
        RequestTarget target;
        ASSERT_TRUE(SplitHostText(request.hostText, ProtocolFromScheme(request.scheme), target));
        EXPECT_EQ(RequestURL(target, request.path), c.url);
        EXPECT_EQ(RequestDescription(request.scheme, target, request.path), c.description);
    }
}

TEST(RequestTarget, InternalResourcesOnlyAtTheStartOfThePath) {
    EXPECT_TRUE(IsInternalResourcePath("/kelvane-internal/Resources/Default.gif"));
    EXPECT_TRUE(IsInternalResourcePath("/kelvane-internal"));
    EXPECT_FALSE(IsInternalResourcePath("/docs/kelvane-internal/x.gif"));
    EXPECT_FALSE(IsInternalResourcePath("kelvane-internal/x"));
    EXPECT_FALSE(IsInternalResourcePath(""));
}

}  // namespace
}  // namespace kelvane
