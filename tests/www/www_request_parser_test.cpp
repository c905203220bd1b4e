// ParseRequest on a session of its own (no socket): the fields a request leaves in the session, the
// non-proxy forward to the administrator's destination and the hand-over from the SOCKS proxy.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/tcp_service.h"
#include "policy/recipient.h"
#include "policy/right.h"
#include "tests/support/engine_environment.h"
#include "tests/support/www_session_peer.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

class ParseRequestTest : public ::testing::Test {
  protected:
    ParseRequestTest() {
        right_.AddRecipient(std::make_unique<CRecipient>());
        session_.SetRights(&right_);
        session_.SetLogonLevel(2);
        session_.m_UserName = "Guest";
        session_.m_ClientAddress = "127.0.0.1";
        session_.m_LocalAddress = "127.0.0.1";
        WWWSessionPeer::Client(session_).m_GatewayPort = 8080;
    }
    // Leaves the session as if the header and the first body bytes had just been read from a
    // browser. The body is copied without a length check and must fit m_ReadBuffer. The header is
    // appended, so a second call on the same session would parse both texts together.
    int Parse(const std::string& header, const std::string& body = "") {
        EXPECT_TRUE(WWWSessionPeer::Client(session_).m_RequestBuffer.Append(
            header.data(), static_cast<std::int32_t>(header.size())));
        std::memcpy(WWWSessionPeer::Client(session_).m_ReadBuffer, body.data(), body.size());
        WWWSessionPeer::Client(session_).m_ReadCount = static_cast<std::int32_t>(body.size());
        return session_.ParseRequest();
    }

    // Declared first so that it outlives the session, which holds a pointer to it.
    CRight right_;
    CWWWSession session_;
};

TEST_F(ParseRequestTest, FTPCredentialsComeFromTheURLAndStayOutOfTheDescription) {
    // The first colon ends the user name and the rest up to the '@' is the password, so
    // "joe:pa:ss" gives "joe" and "pa:ss".
    ASSERT_EQ(Parse("GET ftp://joe:pa:ss@127.0.0.1/pub/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Protocol, kProtocolFTP);
    EXPECT_EQ(WWWSessionPeer::FTPLogOn(session_).m_FTPUser, "joe");
    EXPECT_EQ(WWWSessionPeer::FTPLogOn(session_).m_FTPPassword, "pa:ss");
    EXPECT_TRUE(WWWSessionPeer::FTPLogOn(session_).m_FTPCredentialsFromURL);
    EXPECT_EQ(session_.m_ServerName, "127.0.0.1");
    EXPECT_EQ(session_.m_ServerPort, 21u);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_URL, "127.0.0.1:/pub/");
    EXPECT_EQ(session_.GetDescription(), "ftp://127.0.0.1/pub/");
    EXPECT_EQ(session_.m_ServerAddress, 0x7F000001u);
}

TEST_F(ParseRequestTest, AUserNameAloneKeepsTheAnonymousLogOn) {
    // Saved before parsing, so the later comparison shows that the session's own password is left
    // in place when the URL brings a name without one.
    const std::string password = WWWSessionPeer::FTPLogOn(session_).m_FTPPassword;
    ASSERT_EQ(Parse("GET ftp://joe@127.0.0.1:2121/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(WWWSessionPeer::FTPLogOn(session_).m_FTPUser, "anonymous");
    EXPECT_EQ(WWWSessionPeer::FTPLogOn(session_).m_FTPPassword, password);
    EXPECT_FALSE(WWWSessionPeer::FTPLogOn(session_).m_FTPCredentialsFromURL);
    EXPECT_EQ(session_.m_ServerPort, 2121u);
}

TEST_F(ParseRequestTest, AConnectRequestIsAnSSLRequest) {
    ASSERT_EQ(Parse("CONNECT 127.0.0.1:443 HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Scheme, "SSL");
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Protocol, kProtocolSSL);
    EXPECT_EQ(session_.m_ServerPort, 443u);
    // CONNECT names only a host and port, so the path stays empty; m_URL still ends in a slash,
    // but the description doesn't.
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Path, "");
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_URL, "127.0.0.1:443/");
    EXPECT_EQ(session_.GetDescription(), "SSL://127.0.0.1:443");
}

TEST_F(ParseRequestTest, PostDataAndTheConnectionHeaders) {
    // The explicit length keeps the zero byte and what follows: 7 + 1 + 4 = 12 bytes. Without it
    // the string would end at the zero byte and the case would be lost.
    const std::string body("a=1&b=2\0rest", 12);
    ASSERT_EQ(Parse("POST http://127.0.0.1/form HTTP/1.0\r\nConnection: keep-alive\r\nProxy-Connection: "
                    "keep-alive\r\nAccept: */*\r\nconnection: close\r\n\r\n",
                    body),
              CWWWSession::kParseGoOn);
    // The post data stops at the zero byte, so "rest" isn't part of it.
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_PostData, "a=1&b=2");
    // Only Accept is left: the lower-case "connection" goes as well, so header names are compared
    // without regard to case.
    ASSERT_EQ(WWWSessionPeer::Request(session_).m_RequestHeaders.Headers().size(), 1u);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_RequestHeaders.Headers().front().name, "Accept");
}

TEST_F(ParseRequestTest, TheForwardActionSendsRequestsForTheGatewayToTheConfiguredHost) {
    session_.m_NonProxyRequestAction = CWWWSession::kNonProxyForward;
    session_.m_NonProxyRequestHost = "127.0.0.2";
    session_.m_NonProxyRequestPort = 8081;
    session_.m_PrependResource = 1;
    session_.m_PrependInfo = "/base";
    // The request has no host, which makes it one for the gateway. The prefix "/base" goes before
    // the path "/x" only; the query is kept apart and doesn't show in the description.
    ASSERT_EQ(Parse("GET /x?y=1 HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(session_.m_IsNonProxyRequest, 1u);
    EXPECT_TRUE(session_.m_DestinationConfigured);
    EXPECT_EQ(session_.m_ServerName, "127.0.0.2");
    EXPECT_EQ(session_.m_ServerPort, 8081u);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Path, "/base/x");
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Query, "y=1");
    EXPECT_EQ(session_.GetDescription(), "http://127.0.0.2:8081/base/x");
}

TEST_F(ParseRequestTest, AURLNamingTheGatewayGoesToTheConfiguredPortEvenWhenItIs80) {
    session_.m_NonProxyRequestAction = CWWWSession::kNonProxyForward;
    session_.m_NonProxyRequestHost = "127.0.0.2";
    session_.m_NonProxyRequestPort = 80;
    // The URL's 8080 is the gateway's own port and only serves to recognise the request. The
    // configured 80 must replace it, although 80 is also HTTP's default and could be mistaken for
    // a port that wasn't set.
    ASSERT_EQ(Parse("GET http://127.0.0.1:8080/y HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(session_.m_ServerName, "127.0.0.2");
    EXPECT_EQ(session_.m_ServerPort, 80u);
}

TEST_F(ParseRequestTest, TheLocalServerActionAnswersWithoutTheRequestChecks) {
    session_.m_NonProxyRequestAction = CWWWSession::kNonProxyLocal;
    // The URL says https, yet the protocol ends up as HTTP and the description takes the local
    // server's form, with the method and path but no host.
    ASSERT_EQ(Parse("GET https://127.0.0.1:8080/docs/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(session_.m_IsNonProxyRequest, 1u);
    EXPECT_EQ(WWWSessionPeer::Request(session_).m_Protocol, kProtocolHTTP);
    EXPECT_EQ(session_.GetDescription(), "http: GET /docs/");
}

TEST_F(ParseRequestTest, AHandedOverRequestWithAHostHeaderIsAProxyRequestForThatHost) {
    WWWSessionPeer::HandOver(session_).m_HandedOver = true;
    session_.m_NonProxyRequestAction = CWWWSession::kNonProxyForward;
    session_.m_NonProxyRequestHost = "127.0.0.9";
    session_.m_NonProxyRequestPort = 80;
    ASSERT_EQ(Parse("GET /page HTTP/1.0\r\nHost:  127.0.0.3:81\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(session_.m_IsNonProxyRequest, 0u);
    EXPECT_EQ(session_.m_ServerName, "127.0.0.3");
    EXPECT_EQ(session_.m_ServerPort, 81u);
    EXPECT_EQ(session_.m_ConnectMethod, CTCPService::kConnectDirect);
}

TEST_F(ParseRequestTest, AHandedOverProxyRequestGoesThroughTheSOCKSTargetAsTheUpstreamProxy) {
    WWWSessionPeer::HandOver(session_).m_HandedOver = true;
    WWWSessionPeer::HandOver(session_).m_SOCKSTargetHost = "127.0.0.4";
    WWWSessionPeer::HandOver(session_).m_SOCKSTargetPort = 3128;
    session_.m_ServerSocket.Create(SOCKET_STREAM);
    // A full URL shows that the client takes the SOCKS target for a proxy. The target therefore
    // becomes the upstream proxy and the URL's host the server, unlike the request with only a
    // path above, which connects directly.
    ASSERT_EQ(Parse("GET http://127.0.0.5/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseGoOn);
    EXPECT_EQ(session_.m_ConnectMethod, CTCPService::kConnectUpstreamProxy);
    EXPECT_EQ(session_.m_ProxyServer, "127.0.0.4");
    EXPECT_EQ(session_.m_ProxyPort, 3128u);
    EXPECT_EQ(session_.m_ServerName, "127.0.0.5");
    session_.m_ServerSocket.Close();
}

TEST_F(ParseRequestTest, ARequestThatTheRightRefusesEndsTheSession) {
    // The user name is the only thing that differs from the accepted requests, so the refusal
    // comes from the right and not from the URL.
    session_.m_UserName = "nobody-known";
    EXPECT_EQ(Parse("GET http://127.0.0.1/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseRefused);
    EXPECT_TRUE(session_.IsTerminated());
}

TEST_F(ParseRequestTest, AnOversizedHeaderIsMalformedWhateverItHolds) {
    // The request is well formed, so only the flag, set before parsing, can lead to the malformed
    // result.
    WWWSessionPeer::Client(session_).m_RequestMalformed = true;
    EXPECT_EQ(Parse("GET http://127.0.0.1/ HTTP/1.0\r\n\r\n"), CWWWSession::kParseMalformed);
}

}  // namespace
}  // namespace kelvane::test
