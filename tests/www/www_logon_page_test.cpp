// The log-on page: the template of the program folder with its markers, one replaced per line.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_registry.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

// KELVANE_HOME names a fresh folder for the life of the object.
class ScopedProgramFolder {
  public:
    ScopedProgramFolder() {
        if (const char* old = std::getenv("KELVANE_HOME"); old != nullptr) {
            m_Old = old;
            m_HadOld = true;
        }
        ::setenv("KELVANE_HOME", m_Folder.Path().c_str(), 1);
    }
    ~ScopedProgramFolder() {
        if (m_HadOld) {
            ::setenv("KELVANE_HOME", m_Old.c_str(), 1);
        } else {
            ::unsetenv("KELVANE_HOME");
        }
    }
    void WriteTemplate(const std::string& text) {
        std::filesystem::create_directories(m_Folder.File("Java"));
        std::ofstream(m_Folder.File("Java/Client.htm")) << text;
    }

  private:
    TempFolder m_Folder;
    std::string m_Old;
    bool m_HadOld = false;
};

// Connects `socket` to a raw end over 127.0.0.1 and answers the raw end.
int Join(X1Socket& socket) {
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
    timeval wait{2, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return accepted;
}

// Everything up to the end of the stream.
std::string ReceiveAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

class LogonPageTest : public ::testing::Test {
  protected:
    LogonPageTest() {
        browser_ = Join(session_.m_ClientSocket);
        session_.m_LocalAddress = "127.0.0.1";
        session_.m_GatewayPort = 8080;
        session_.m_UserName = "Guest & Co";
        session_.m_Scheme = "http";
        session_.m_URL = "origin.test/a?b=<x>";
        session_.m_Path = "/a";
    }

    ScopedProgramFolder folder_;
    CWWWSession session_;
    int browser_ = -1;
};

TEST_F(LogonPageTest, EachLineHasAtMostOneMarkerReplaced) {
    folder_.WriteTemplate(
        "<html>   \n"
        "<p>##URL##</p>\n"
        "<p>##URL## and ##URL##</p>\n"
        "<p>port ##PORT##</p>\n"
        "<p>##USERNAME##</p>\n"
        "<p>##KELVANE##</p>\n"
        "<p>##URL## ##KELVANE## %s %n</p>\r\n");
    session_.SendJavaClientPage();
    EXPECT_EQ(
        ReceiveAll(browser_),
        "HTTP/1.0 202 OK\r\nServer: Kelvane 3.0.2\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n"
        "<html>\r\n"
        "<p>http://origin.test/a?b=&lt;x&gt;</p>\r\n"
        "<p>http://origin.test/a?b=&lt;x&gt; and ##URL##</p>\r\n"
        "<p>port 808</p>\r\n"
        "<p>Guest &amp; Co</p>\r\n"
        "<p>127.0.0.1:8080</p>\r\n"
        "<p>##URL## 127.0.0.1:8080 %s %n</p>\r\n");
    EXPECT_TRUE(session_.IsTerminated());
}

TEST_F(LogonPageTest, ARequestToTheGatewayItselfNamesTheGatewayAsTheBrowserReachedIt) {
    folder_.WriteTemplate("##URL##\n");
    session_.m_IsNonProxyRequest = 1;
    session_.SendJavaClientPage();
    const std::string page = ReceiveAll(browser_);
    EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "http://127.0.0.1:8080/a\r\n");
}

TEST_F(LogonPageTest, AMissingTemplateEndsTheSessionWithoutAnAnswer) {
    session_.SendJavaClientPage();
    EXPECT_TRUE(session_.IsTerminated());
    EXPECT_EQ(ReceiveAll(browser_), "");
}

}  // namespace
}  // namespace kelvane::test
