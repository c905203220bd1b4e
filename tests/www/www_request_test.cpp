// The request a WWW session sends, by its connect method: the session's request fields are set as
// the parser leaves them, and a listener of the test stands for the origin server or the upstream
// proxy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "engine/tcp_service.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/www_session_peer.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

// A listener on 127.0.0.1 that takes one connection and reads the request from it.
class Listener : public LoopbackListener {
  public:
    // What the one connection sent before a pause of 300 ms.
    std::string Received() {
        const int connection = Accept();
        timeval wait{0, 300000};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string text;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(connection);
        return text;
    }
};

class RequestTest : public ::testing::Test {
  protected:
    // A GET of http://origin.test:`port``path`?`query` as the parser leaves it.
    void Request(const std::string& path, const std::string& query, DWORD port = 80) {
        WWWSessionPeer::Request(session_).m_Method = "GET";
        WWWSessionPeer::Request(session_).m_Scheme = "http";
        WWWSessionPeer::Request(session_).m_Protocol = kProtocolHTTP;
        session_.m_ServerName = "origin.test";
        session_.m_ServerPort = port;
        session_.m_ServerAddress = 0x7F000001;   // resolved: nothing is looked up
        session_.m_ClientAddress = "127.0.0.1";  // a browser on the gateway, which may reach 127.0.0.1
        WWWSessionPeer::Request(session_).m_Path = path;
        WWWSessionPeer::Request(session_).m_Query = query;
        session_.AddRequestHeader("Host", "origin.test");
        session_.AddRequestHeader("X-Second", "two");
    }
    void ThroughUpstreamProxy() {
        session_.m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
        session_.m_ProxyServer = "127.0.0.1";
        session_.m_ProxyPort = listener_.Port();
    }

    Listener listener_;
    CWWWSession session_;
};

TEST_F(RequestTest, ADirectRequestNamesThePathAndQuery) {
    Request("/a/b", "x=1&y=2", listener_.Port());
    session_.m_ServerName = "127.0.0.1";
    session_.HTTPProcessRequest();
    EXPECT_EQ(listener_.Received(),
              "GET /a/b?x=1&y=2 HTTP/1.0\r\nHost: origin.test\r\nX-Second: two\r\n\r\n");
    EXPECT_FALSE(session_.IsServerReady()) << "a GET sends no client data";
}

TEST_F(RequestTest, ADirectRequestWithoutPathAsksForTheRoot) {
    Request("", "", listener_.Port());
    session_.m_ServerName = "127.0.0.1";
    session_.HTTPProcessRequest();
    EXPECT_EQ(listener_.Received(), "GET / HTTP/1.0\r\nHost: origin.test\r\nX-Second: two\r\n\r\n");
}

TEST_F(RequestTest, AnUpstreamProxyGetsTheAbsoluteURLWithAPortOtherThan80) {
    struct Case {
        DWORD port;
        std::string line;
    };
    const Case cases[] = {
        {80, "GET http://origin.test/a?q HTTP/1.0\r\n"},
        {8080, "GET http://origin.test:8080/a?q HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        Listener listener;
        CWWWSession session;
        WWWSessionPeer::Request(session).m_Method = "GET";
        WWWSessionPeer::Request(session).m_Scheme = "http";
        WWWSessionPeer::Request(session).m_Protocol = kProtocolHTTP;
        session.m_ServerName = "origin.test";
        session.m_ServerPort = c.port;
        session.m_ServerAddress = 0x7F000001;
        WWWSessionPeer::Request(session).m_Path = "/a";
        WWWSessionPeer::Request(session).m_Query = "q";
        session.m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
        session.m_ProxyServer = "127.0.0.1";
        session.m_ProxyPort = listener.Port();
        session.HTTPProcessRequest();
        EXPECT_EQ(listener.Received(), c.line + "\r\n");
    }
}

TEST_F(RequestTest, AnFTPURLThroughTheUpstreamProxyKeepsItsCredentialsAndLeavesOutPort21) {
    struct Case {
        DWORD port;
        bool credentials;
        std::string line;
    };
    const Case cases[] = {
        {21, true, "GET ftp://user:secret@ftp.test/pub/file HTTP/1.0\r\n\r\n"},
        {2121, true, "GET ftp://user:secret@ftp.test:2121/pub/file HTTP/1.0\r\n\r\n"},
        {21, false, "GET ftp://ftp.test/pub/file HTTP/1.0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Listener listener;
        CWWWSession session;
        WWWSessionPeer::Request(session).m_Method = "GET";
        WWWSessionPeer::Request(session).m_Scheme = "ftp";
        WWWSessionPeer::Request(session).m_Protocol = kProtocolFTP;
        session.m_ServerName = "ftp.test";
        session.m_ServerPort = c.port;
        session.m_ServerAddress = 0x7F000001;
        WWWSessionPeer::Request(session).m_Path = "/pub/file";
        WWWSessionPeer::FTPLogOn(session).m_FTPCredentialsFromURL = c.credentials;
        WWWSessionPeer::FTPLogOn(session).m_FTPUser = "user";
        WWWSessionPeer::FTPLogOn(session).m_FTPPassword = "secret";
        session.m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
        session.m_ProxyServer = "127.0.0.1";
        session.m_ProxyPort = listener.Port();
        session.HTTPProcessRequest();
        EXPECT_EQ(listener.Received(), c.line);
        EXPECT_EQ(WWWSessionPeer::Request(session).m_Protocol, DWORD{kProtocolHTTP})
            << "the upstream proxy answers in HTTP";
    }
}

TEST_F(RequestTest, ATunnelThroughTheUpstreamProxyAsksItToConnect) {
    WWWSessionPeer::Request(session_).m_Method = "CONNECT";
    WWWSessionPeer::Request(session_).m_Scheme = "SSL";
    WWWSessionPeer::Request(session_).m_Protocol = kProtocolSSL;
    session_.m_ServerName = "secure.test";
    session_.m_ServerPort = 443;
    session_.m_ServerAddress = 0x7F000001;
    session_.AddRequestHeader("User-Agent", "test");
    ThroughUpstreamProxy();
    session_.SSLPreProcessRequest();
    EXPECT_EQ(listener_.Received(), "CONNECT secure.test:443 HTTP/1.0\r\nUser-Agent: test\r\n\r\n");
    EXPECT_TRUE(session_.IsServerReady());
}

TEST_F(RequestTest, BodyBytesThatCameWithTheHeaderFollowIt) {
    Request("/form", "", listener_.Port());
    session_.m_ServerName = "127.0.0.1";
    WWWSessionPeer::Request(session_).m_Method = "POST";
    const std::string body = "name=value";
    body.copy(WWWSessionPeer::Client(session_).m_ReadBuffer, body.size());
    WWWSessionPeer::Client(session_).m_ReadCount = static_cast<std::int32_t>(body.size());
    WWWSessionPeer::Request(session_).m_ClientBodyLeft =
        static_cast<std::int64_t>(body.size());  // its Content-Length
    session_.HTTPProcessRequest();
    EXPECT_EQ(listener_.Received(),
              "POST /form HTTP/1.0\r\nHost: origin.test\r\nX-Second: two\r\n\r\nname=value");
    EXPECT_TRUE(session_.IsServerReady()) << "later client data is relayed";
    EXPECT_EQ(WWWSessionPeer::Client(session_).m_ReadCount, 0);
}

// The test's raw end of a connection to `socket`, which the test writes as the server.
int JoinServer(X1Socket& socket) {
    Listener listener;
    socket.Create(SOCKET_STREAM);
    socket.Connect("127.0.0.1", listener.Port());
    return listener.Accept();
}

TEST_F(RequestTest, ACopyGoneFromTheCacheIsFetchedAgainWithoutTheRevalidationsBytes) {
    Request("/page", "", listener_.Port());
    session_.m_ServerName = "127.0.0.1";
    session_.AddRequestHeader("If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT");
    WWWSessionPeer::Cache(session_).m_CacheAction = CWWWSession::kCacheRevalidateThenSend;
    const int server = JoinServer(session_.m_ServerSocket);
    const std::string answer = "HTTP/1.0 304 Not Modified\r\n\r\nstale bytes";
    ASSERT_EQ(::send(server, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    ASSERT_EQ(session_.HTTPReceiveResponse(), 1);
    ASSERT_GT(WWWSessionPeer::Client(session_).m_ReadCount, 0);
    session_.ParseResponseHeader();
    session_.ProcessResponse();  // the cache has no copy: a new connection fetches the resource
    ::close(server);
    EXPECT_EQ(listener_.Received(), "GET /page HTTP/1.0\r\nHost: origin.test\r\nX-Second: two\r\n\r\n");
    EXPECT_EQ(WWWSessionPeer::Cache(session_).m_CacheAction, DWORD{CWWWSession::kCacheFetch});
}

}  // namespace
}  // namespace kelvane::test
