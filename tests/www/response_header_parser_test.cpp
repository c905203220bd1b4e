// The walk over a server's response header, as a table of header texts; each text is also fed in
// two pieces split at every byte, and byte by byte, which must give the same result.

#include "www/response_header_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ResponseCase {
    const char* text;
    const char* version;
    const char* code;
    const char* reason;
    Headers headers;
};

const ResponseCase kCases[] = {
    {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n",
     "HTTP/1.1",
     "200",
     "OK",
     {{"Content-Type", "text/html"}, {"Content-Length", "5"}}},
    // Bare line feeds end lines too.
    {"HTTP/1.0 404 Not Found\nServer: x\n\n", "HTTP/1.0", "404", "Not Found", {{"Server", "x"}}},
    // A reason of several words; leading blanks of a value go, inner and trailing ones stay.
    {"HTTP/1.1 302 Moved Temporarily\r\nLocation:   http://a/ b \r\n\r\n",
     "HTTP/1.1",
     "302",
     "Moved Temporarily",
     {{"Location", "http://a/ b "}}},
    // No reason at all.
    {"HTTP/1.1 204\r\nX: 1\r\n\r\n", "HTTP/1.1", "204", "", {{"X", "1"}}},
    // A value may hold colons; only the first one ends the name.
    {"HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2001 10:00:00 GMT\r\n\r\n",
     "HTTP/1.1",
     "200",
     "OK",
     {{"Date", "Mon, 01 Jan 2001 10:00:00 GMT"}}},
    // A line without a colon runs on into the next name.
    {"HTTP/1.1 200 OK\r\nbroken\r\nX: 1\r\n\r\n", "HTTP/1.1", "200", "OK", {{"brokenX", "1"}}},
    // A last line whose line feed has not come is not taken.
    {"HTTP/1.1 200 OK\r\nX: 1\r\nY: 2", "HTTP/1.1", "200", "OK", {{"X", "1"}}},
    // An empty value, and a name repeated.
    {"HTTP/1.1 200 OK\r\nA:\r\nA: b\r\n\r\n", "HTTP/1.1", "200", "OK", {{"A", ""}, {"A", "b"}}},
    // A code that is not a number is kept as written.
    {"HTTP/1.1 abc Odd\r\n\r\n", "HTTP/1.1", "abc", "Odd", {}},
    {"", "", "", "", {}},
    {"garbage", "garbage", "", "", {}},
};

void ExpectCase(const ParsedResponse& parsed, const ResponseCase& c, const std::string& how) {
    EXPECT_EQ(parsed.version, c.version) << c.text << how;
    EXPECT_EQ(parsed.code, c.code) << c.text << how;
    EXPECT_EQ(parsed.reason, c.reason) << c.text << how;
    EXPECT_EQ(parsed.headers, c.headers) << c.text << how;
}

TEST(ResponseHeaderParserTest, WalksTheStatusLineAndTheHeaders) {
    for (const ResponseCase& c : kCases) {
        const std::string text = c.text;
        ExpectCase(ParseResponseHeaderText(text.data(), text.size()), c, "");
    }
}

TEST(ResponseHeaderParserTest, AnySplitGivesTheSameResult) {
    for (const ResponseCase& c : kCases) {
        const std::string text = c.text;
        for (std::size_t split = 0; split <= text.size(); ++split) {
            CResponseHeaderParser parser;
            parser.Feed(text.data(), split);
            parser.Feed(text.data() + split, text.size() - split);
            ExpectCase(parser.Result(), c, " split at " + std::to_string(split));
        }
        CResponseHeaderParser byteByByte;
        for (char byte : text) {
            byteByByte.Feed(&byte, 1);
        }
        ExpectCase(byteByByte.Result(), c, " byte by byte");
    }
}

}  // namespace
}  // namespace kelvane
