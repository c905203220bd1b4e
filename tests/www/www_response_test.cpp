// The WWW session's response handling and request building, driven through a session object whose
// sockets are joined to the test: the server's bytes are written by the test, and what the browser
// and the server receive is read back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "foundation/config_store.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

// One end of a connected pair for the test, with a receive time-out.
class RawEnd {
  public:
    RawEnd() = default;
    explicit RawEnd(int fd) : m_Fd(fd) {
        timeval wait{0, 300000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    RawEnd(RawEnd&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    RawEnd& operator=(RawEnd&& other) noexcept {
        Close();
        m_Fd = std::exchange(other.m_Fd, -1);
        return *this;
    }
    ~RawEnd() { Close(); }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Everything that comes before a pause of 300 ms or the end of the stream.
    std::string ReceiveAll() {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    void Close() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    int Fd() const { return m_Fd; }

  private:
    int m_Fd = -1;
};

// Connects `socket` to a new raw end over 127.0.0.1.
RawEnd Join(X1Socket& socket) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    socket.Create(SOCKET_STREAM);
    socket.Connect("127.0.0.1", ntohs(address.sin_port));
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return RawEnd(accepted);
}

class ResponseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        browser_ = Join(session_.m_ClientSocket);
        server_ = Join(session_.m_ServerSocket);
        session_.m_Protocol = kProtocolHTTP;
    }
    // Feeds `pieces` one receive each, as the server's read events would, and relays what the
    // session takes as body, the way the read handler does.
    void Feed(const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
            server_.Send(piece);
            if (!session_.m_ResponseHeaderComplete) {
                while (!session_.m_ResponseHeaderComplete && session_.HTTPReceiveResponse() == 0 &&
                       session_.m_ServerSocket.BytesAvailable() > 0) {
                }
                if (session_.m_ResponseHeaderComplete) {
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
    EXPECT_EQ(session_.m_StatusCode, 200u);
    EXPECT_EQ(session_.m_ResponseVersion, "HTTP/1.1");
    EXPECT_EQ(session_.m_Reason, "OK");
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
    EXPECT_FALSE(session_.m_ResponseHeaderComplete);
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
    while (!session_.m_ResponseHeaderComplete && fed < header.size()) {
        const std::string piece = header.substr(fed, 4000);
        fed += piece.size();
        server_.Send(piece);
        session_.HTTPReceiveResponse();
    }
    ASSERT_TRUE(session_.m_ResponseHeaderComplete);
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
        session.m_StoreInCache = true;
        server.Send("HTTP/1.0 200 OK\r\n" + header + "\r\n");
        ASSERT_EQ(session.HTTPReceiveResponse(), 1);
        session.ParseResponseHeader();
        session.ProcessResponse();
        EXPECT_FALSE(session.m_StoreInCache) << header;
    }
    CWWWSession plain;
    RawEnd browser = Join(plain.m_ClientSocket);
    RawEnd server = Join(plain.m_ServerSocket);
    plain.m_StoreInCache = true;
    server.Send("HTTP/1.0 200 OK\r\nSet-Cookie:\r\n\r\n");
    ASSERT_EQ(plain.HTTPReceiveResponse(), 1);
    plain.ParseResponseHeader();
    plain.ProcessResponse();
    EXPECT_TRUE(plain.m_StoreInCache) << "an empty cookie header keeps the response storable";
}

TEST_F(ResponseTest, ARevalidatedCopyStillGoodIsAnsweredNotModified) {
    session_.m_CacheAction = CWWWSession::kCacheRevalidateThenNotModified;
    server_.Send("HTTP/1.0 304 Not Modified\r\n\r\n");
    ASSERT_EQ(session_.HTTPReceiveResponse(), 1);
    session_.ParseResponseHeader();
    session_.ProcessResponse();
    EXPECT_EQ(browser_.ReceiveAll(), "HTTP/1.0 304 Use cached copy\r\n\r\n");
    EXPECT_TRUE(session_.IsTerminated());
}

}  // namespace
}  // namespace kelvane::test
