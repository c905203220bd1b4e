// The log-on page: the template of the program folder with its markers, one replaced per line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/raw_end.h"
#include "tests/support/temp_registry.h"
#include "tests/support/www_session_peer.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

// KELVANE_HOME names a fresh folder for the life of the object.
class ScopedProgramFolder {
  public:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // The flag tells a variable that was unset from one that was set but empty, so that each can
    // be restored as it was.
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
    // The Java folder is created only here, so a test that doesn't call this runs without a
    // template.
    void WriteTemplate(const std::string& text) {
        std::filesystem::create_directories(m_Folder.File("Java"));
        std::ofstream(m_Folder.File("Java/Client.htm")) << text;
    }

  private:
    TempFolder m_Folder;
    std::string m_Old;
    bool m_HadOld = false;
};

// The program folder is declared before the session, so KELVANE_HOME already points to it when the
// session is constructed and is restored only after the session is destroyed.
class LogonPageTest : public ::testing::Test {
  protected:
    LogonPageTest() {
        // Keeps the far end of the session's client socket, from which the tests read what a
        // browser would receive.
        browser_ = Join(session_.m_ClientSocket);
        session_.m_LocalAddress = "127.0.0.1";
        WWWSessionPeer::Client(session_).m_GatewayPort = 8080;
        session_.m_UserName = "Guest & Co";
        WWWSessionPeer::Request(session_).m_Scheme = "http";
        WWWSessionPeer::Request(session_).m_URL = "origin.test/a?b=<x>";
        WWWSessionPeer::Request(session_).m_Path = "/a";
    }

    ScopedProgramFolder folder_;
    CWWWSession session_;
    RawEnd browser_;
};

TEST_F(LogonPageTest, EachLineHasAtMostOneMarkerReplaced) {
    // The last line shows the precedence: ##KELVANE## is replaced and ##URL## stays, although it
    // comes first. The percent signs must come through as plain text. Trailing blanks go, and
    // either line ending becomes CR LF.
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
        browser_.ReceiveAll(),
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
    // With this set, the address is built from the local address, the gateway port and the path,
    // and the request's own URL with origin.test is not used.
    session_.m_IsNonProxyRequest = 1;
    session_.SendJavaClientPage();
    const std::string page = browser_.ReceiveAll();
    // Skips the headers and the four characters of the blank line that ends them.
    EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "http://127.0.0.1:8080/a\r\n");
}

TEST_F(LogonPageTest, AMissingTemplateEndsTheSessionWithoutAnAnswer) {
    session_.SendJavaClientPage();
    EXPECT_TRUE(session_.IsTerminated());
    // Not even a status line goes out, so the template has to be opened before the headers are
    // sent.
    EXPECT_EQ(browser_.ReceiveAll(), "");
}

}  // namespace
}  // namespace kelvane::test
