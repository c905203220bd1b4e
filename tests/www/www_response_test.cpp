// The WWW session's response handling and request building, driven through a session object whose
// sockets are joined to the test: the server's bytes are written by the test, and what the browser
// and the server receive is read back.

#include <gtest/gtest.h>

#include <string>

#include "foundation/config_store.h"
#include "tests/support/raw_end.h"
#include "tests/support/www_session_peer.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

class ResponseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_ = Join(session_.m_ClientSocket);
        server_ = Join(session_.m_ServerSocket);
        WWWSessionPeer::Request(session_).m_Protocol = kProtocolHTTP;
    }
    // Feeds `pieces` one receive each, as the server's read events would, and relays what the
    // session takes as body, the way the read handler does.
    void Feed(const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
            server_.Send(piece);
            if (!session_.IsResponseHeaderComplete()) {
                while (!session_.IsResponseHeaderComplete() && session_.HTTPReceiveResponse() == 0 &&
                       session_.m_ServerSocket.BytesAvailable() > 0) {
                }
                if (session_.IsResponseHeaderComplete()) {
                    session_.ParseResponseHeader();
                    session_.ProcessResponse();
                    session_.RelayServerData();
                }
            } else {
                while (session_.ReadServerData()) {
                    session_.RelayServerData();
                }
            }
        }
    }

    CWWWSession session_;
    RawEnd browser_;
    RawEnd server_;
};

TEST_F(ResponseTest, AnHTTP11ResponseIsRebuiltAsHTTP10WithoutItsConnectionHeader) {
    Feed(
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\nConnection: x\r\n"
         "X-Value:   spaced\r\n\r\nhello"});
    EXPECT_EQ(browser_.ReceiveAll(), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX-Value: spaced\r\n\r\nhello");
    EXPECT_EQ(WWWSessionPeer::Response(session_).m_StatusCode, 200u);
    EXPECT_EQ(WWWSessionPeer::Response(session_).m_ResponseVersion, "HTTP/1.1");
    EXPECT_EQ(WWWSessionPeer::Response(session_).m_Reason, "OK");
}

TEST_F(ResponseTest, TheHeaderEndsAtTheEarliestOfItsThreeMarkers) {
    struct Case {
        std::string response;
        std::string browser;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\nA: 1\n\nbody\r\n\r\nmore", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody\r\n\r\nmore"},
        {"HTTP/1.0 200 OK\nA: 1\n\r\nbody\n\nmore", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody\n\nmore"},
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody\n\nmore", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody\n\nmore"},
    };
    for (const Case& c : cases) {
        CWWWSession session;
        RawEnd browser = Join(session.m_ClientSocket);
        RawEnd server = Join(session.m_ServerSocket);
        server.Send(c.response);
        ASSERT_EQ(session.HTTPReceiveResponse(), 1) << c.response;
        session.ParseResponseHeader();
        session.ProcessResponse();
        session.RelayServerData();
        EXPECT_EQ(browser.ReceiveAll(), c.browser) << c.response;
    }
}

TEST_F(ResponseTest, AStatusCodeIsPrintedInAFieldOfThreeCharacters) {
    Feed({"HTTP/1.1 99 Odd Code\r\n\r\n"});
    EXPECT_EQ(browser_.ReceiveAll(), "HTTP/1.0  99 Odd Code\r\n\r\n");
}

TEST_F(ResponseTest, A200HeaderWaitsForItsEndAcrossReads) {
    server_.Send("HTTP/1.0 200 OK\r\nX-A: 1\r\n");
    EXPECT_EQ(session_.HTTPReceiveResponse(), 0);
    EXPECT_FALSE(session_.IsResponseHeaderComplete());
    Feed({"X-B: 2\r\n\r\nbody"});
    EXPECT_EQ(browser_.ReceiveAll(), "HTTP/1.0 200 OK\r\nX-A: 1\r\nX-B: 2\r\n\r\nbody");
}

TEST_F(ResponseTest, RepliesThatAreNotWaitedForPassUnchanged) {
    const std::string cases[] = {
        "raw reply without any status line at all",
        "HTTP/1.1 404 Not Found\r\nX-No: end",
        "HTTP/1.1 304 Not Modified\r\nX-No: end",
    };
    for (const std::string& response : cases) {
        CWWWSession session;
        RawEnd browser = Join(session.m_ClientSocket);
        RawEnd server = Join(session.m_ServerSocket);
        server.Send(response);
        ASSERT_EQ(session.HTTPReceiveResponse(), 1) << response;
        session.ParseResponseHeader();
        session.ProcessResponse();
        session.RelayServerData();
        server.Send(" and the rest");
        while (session.ReadServerData()) {
            session.RelayServerData();
        }
        EXPECT_EQ(browser.ReceiveAll(), response + " and the rest");
    }
}

TEST_F(ResponseTest, A200HeaderThatNeverEndsPassesUnchangedAtTheBound) {
    std::string header = "HTTP/1.0 200 OK\r\n";
    while (header.size() < 80 * 1024) {
        header += "X-Filler: " + std::string(100, 'f') + "\r\n";
    }
    std::size_t fed = 0;
    while (!session_.IsResponseHeaderComplete() && fed < header.size()) {
        const std::string piece = header.substr(fed, 4000);
        fed += piece.size();
        server_.Send(piece);
        session_.HTTPReceiveResponse();
    }
    ASSERT_TRUE(session_.IsResponseHeaderComplete());
    EXPECT_LE(fed, 64u * 1024 + 4000) << "the header is not held past the bound";
    session_.ParseResponseHeader();
    session_.ProcessResponse();
    session_.RelayServerData();
    server_.Send(header.substr(fed));
    while (session_.ReadServerData()) {
        session_.RelayServerData();
    }
    EXPECT_EQ(browser_.ReceiveAll(), header);
}

TEST_F(ResponseTest, TheCacheSwitchesOffForResponsesThatMustNotBeStored) {
    const std::string cases[] = {"Pragma: No-Cache\r\n", "Set-Cookie: a=b\r\n", "Accept-Cookie: yes\r\n"};
    for (const std::string& header : cases) {
        CWWWSession session;
        RawEnd browser = Join(session.m_ClientSocket);
        RawEnd server = Join(session.m_ServerSocket);
        WWWSessionPeer::Cache(session).m_StoreInCache = true;
        server.Send("HTTP/1.0 200 OK\r\n" + header + "\r\n");
        ASSERT_EQ(session.HTTPReceiveResponse(), 1);
        session.ParseResponseHeader();
        session.ProcessResponse();
        EXPECT_FALSE(WWWSessionPeer::Cache(session).m_StoreInCache) << header;
    }
    CWWWSession plain;
    RawEnd browser = Join(plain.m_ClientSocket);
    RawEnd server = Join(plain.m_ServerSocket);
    WWWSessionPeer::Cache(plain).m_StoreInCache = true;
    server.Send("HTTP/1.0 200 OK\r\nSet-Cookie:\r\n\r\n");
    ASSERT_EQ(plain.HTTPReceiveResponse(), 1);
    plain.ParseResponseHeader();
    plain.ProcessResponse();
    EXPECT_TRUE(WWWSessionPeer::Cache(plain).m_StoreInCache)
        << "an empty cookie header keeps the response storable";
}

TEST_F(ResponseTest, ARevalidatedCopyStillGoodIsAnsweredNotModified) {
    WWWSessionPeer::Cache(session_).m_CacheAction = CWWWSession::kCacheRevalidateThenNotModified;
    server_.Send("HTTP/1.0 304 Not Modified\r\n\r\n");
    ASSERT_EQ(session_.HTTPReceiveResponse(), 1);
    session_.ParseResponseHeader();
    session_.ProcessResponse();
    EXPECT_EQ(browser_.ReceiveAll(), "HTTP/1.0 304 Use cached copy\r\n\r\n");
    EXPECT_TRUE(session_.IsTerminated());
}

}  // namespace
}  // namespace kelvane::test
