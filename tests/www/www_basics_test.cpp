// The WWW session's small pieces: the growable byte buffer, the header lists, the protocol codes and
// the state groups made at their first change.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "www/byte_buffer.h"
#include "www/http_header_list.h"
#include "www/notice_page.h"
#include "www/protocol_code.h"
#include "www/www_session_state.h"

namespace kelvane::test {
namespace {

TEST(ByteBuffer, AppendGrowsWithRoomToSpare) {
    CByteBuffer buffer;
    EXPECT_TRUE(buffer.Append("abc", 3));
    EXPECT_EQ(buffer.Length(), 3);
    EXPECT_EQ(buffer.Capacity(), 3 + CByteBuffer::kGrowth);
    EXPECT_TRUE(buffer.Append("def", 3));
    EXPECT_EQ(buffer.Capacity(), 3 + CByteBuffer::kGrowth) << "bytes that fit do not grow it";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 6), "abcdef");
    EXPECT_FALSE(buffer.Append("x", -1));
    EXPECT_EQ(buffer.Length(), 6);
}

TEST(ByteBuffer, SearchFindsTheFirstOccurrence) {
    struct Case {
        std::string data;
        std::string pattern;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\nbody", "\r\n\r\n", 14},
        // The pattern begins inside a partial match: a lone CR before the header end.
        {"Host: a\r\r\n\r\n", "\r\n\r\n", 8},
        {"aaab", "aab", 1},
        {"abc", "abcd", -1},
        {"abc", "", -1},
        {"", "a", -1},
        {"x\r\n\r\ny\r\n\r\n", "\r\n\r\n", 1},
    };
    for (const Case& c : cases) {
        CByteBuffer buffer;
        buffer.Append(c.data.data(), static_cast<std::int32_t>(c.data.size()));
        EXPECT_EQ(buffer.Search(c.pattern.data(), static_cast<std::int32_t>(c.pattern.size())), c.expected)
            << c.data;
    }
}

TEST(ByteBuffer, DropsByteAtAndReset) {
    CByteBuffer buffer;
    ASSERT_TRUE(buffer.Append("0123456789", 10));
    buffer.DropTail(3);
    EXPECT_EQ(buffer.Length(), 7);
    buffer.DropHead(2);
    EXPECT_EQ(buffer.ByteAt(0), '2');
    EXPECT_EQ(buffer.ByteAt(4), '6');
    EXPECT_EQ(buffer.ByteAt(5), 0) << "beyond the length is the end of the data";
    EXPECT_EQ(buffer.ByteAt(-1), 0);
    buffer.DropTail(100);
    EXPECT_EQ(buffer.Length(), 0) << "never below 0";
    EXPECT_TRUE(buffer.Append("z", 1));
    buffer.Reset();
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.Search("z"), -1);
}

TEST(HTTPHeaderList, NamesAreComparedWithoutRegardToCase) {
    CHTTPHeaderList headers;
    headers.Add("Host", "a.example");
    headers.Add("Accept", "text/html");
    headers.Add("ACCEPT", "image/png");
    EXPECT_EQ(headers.Get("host"), "a.example");
    EXPECT_EQ(headers.Get("accept"), "text/html") << "the first of that name";
    EXPECT_EQ(headers.Get("missing"), "");
    headers.Set("accept", "*/*");
    EXPECT_EQ(headers.Text(), "Host: a.example\r\nAccept: */*\r\nACCEPT: */*\r\n")
        << "every one of that name";
    EXPECT_TRUE(headers.Remove("ACCEPT"));
    EXPECT_EQ(headers.Text(), "Host: a.example\r\nACCEPT: */*\r\n") << "only the first goes";
    headers.Set("Via", "kelvane");
    EXPECT_EQ(headers.Headers().back().name, "Via") << "appended when there is none";
    EXPECT_FALSE(headers.Remove("Cookie"));
}

TEST(HTTPHeaderList, HopByHopHeadersGoWithTheHeadersTheyName) {
    CHTTPHeaderList headers;
    for (const auto& [name, value] : {std::pair{"Host", "h"},
                                      {"Connection", "keep-alive, X-Secret ,x-other"},
                                      {"X-Secret", "1"},
                                      {"Keep-Alive", "300"},
                                      {"x-other", "2"},
                                      {"X-SECRET", "3"},
                                      {"proxy-connection", "Keep-Alive"},
                                      {"Accept", "*/*"}}) {
        headers.Add(name, value);
    }
    headers.RemoveHopByHop();
    EXPECT_EQ(headers.Text(), "Host: h\r\nAccept: */*\r\n");

    CHTTPHeaderList credentials;
    credentials.Add("Proxy-Authorization", "Basic dTpw");
    credentials.Add("Accept", "*/*");
    credentials.Add("proxy-authorization", "Basic eDp5");
    credentials.RemoveAll("PROXY-AUTHORIZATION");
    EXPECT_EQ(credentials.Text(), "Accept: */*\r\n");
}

TEST(NoticePage, TextsAreEscapedForAnyQuoting) {
    EXPECT_EQ(HtmlEscape("<a href='x' title=\"y\">&</a>"),
              "&lt;a href=&#39;x&#39; title=&quot;y&quot;&gt;&amp;&lt;/a&gt;");
}

TEST(ProtocolCode, FromTheSchemeInAnyCase) {
    const std::pair<const char*, DWORD> cases[] = {
        {"", kProtocolNone},   {"http", kProtocolHTTP},     {"HTTPS", kProtocolHTTPS},
        {"Ftp", kProtocolFTP}, {"gopher", kProtocolGopher}, {"wais", kProtocolWAIS},
        {"SSL", kProtocolSSL}, {"mailto", kProtocolOther},  {"httpx", kProtocolOther},
    };
    for (const auto& [scheme, code] : cases) {
        EXPECT_EQ(ProtocolFromScheme(scheme), code) << scheme;
    }
}

TEST(LazyPart, ReadsBeforeTheFirstChangeShowANewGroupAndMakeNothing) {
    LazyPart<WWWFTPLogOn> part;
    const LazyPart<WWWFTPLogOn>& readOnly = part;
    EXPECT_EQ(readOnly->m_FTPUser, "anonymous");
    EXPECT_FALSE(part.IsMade());
    part->m_FTPUser = "ann";
    EXPECT_TRUE(part.IsMade());
    EXPECT_EQ(readOnly->m_FTPUser, "ann");
    // What one session changed is its own: another still reads a new group.
    LazyPart<WWWFTPLogOn> other;
    EXPECT_EQ(std::as_const(other)->m_FTPUser, "anonymous");
    EXPECT_FALSE(other.IsMade());
}

}  // namespace
}  // namespace kelvane::test
