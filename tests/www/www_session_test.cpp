// A real WWW service on 127.0.0.1 and a plain TCP client: what the browser gets for requests that
// the session answers itself (malformed requests, requests for the gateway, refusals), with the
// notice texts as the registry has them at the moment of the answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "policy/recipient.h"
#include "tests/support/engine_environment.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/loopback_client.h"
#include "www/www_service.h"
#include "www/www_session.h"

namespace kelvane::test {
namespace {

constexpr const char* kRedirectURL = "http://portal.example/start.html";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class WWWSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigSetString("Settings", "LogFileDirectory", folder_.Path().c_str());
        service_.m_PortNumber = 0;
        service_.m_BindingOption = CService::kBindSpecific;
        service_.m_SpecificBinding = "127.0.0.1";
        service_.m_LogOptions = 0xFFFFFFFF;
        service_.m_RedirectURL = kRedirectURL;
        service_.OpenLogFile();
    }
    void TearDown() override {
        service_.Stop();
        EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
        ConfigDeleteKey("ErrorStrings\\HTTP");
    }
    WORD Start() {
        if (grantAccess_ && !granted_) {
            service_.m_AccessRights.AddRecipient(std::make_unique<CRecipient>());
            granted_ = true;
        }
        service_.m_PortNumber = 0;  // a fresh port for every start
        service_.Start();
        EXPECT_EQ(service_.GetState(), CService::kStarted);
        return static_cast<WORD>(service_.m_PortNumber);
    }
    // The whole answer to `request`, up to the gateway's close.
    std::string Ask(const std::string& request) {
        LoopbackClient client(static_cast<WORD>(service_.m_PortNumber));
        EXPECT_TRUE(client.Connected());
        client.Send(request);
        return client.Receive(1 << 20);
    }
    // Every service log line so far.
    const std::vector<std::string>& ServiceLog() {
        for (std::string& line : capture_.LinesFor(service_.GetLogFile())) {
            log_.push_back(std::move(line));
        }
        return log_;
    }
    bool ServiceLogHas(const std::string& part) {
        for (const std::string& line : ServiceLog()) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Whether the service's access right gets a recipient that admits everyone.
    bool grantAccess_ = true;
    bool granted_ = false;
    TempFolder folder_;
    LogCapture capture_;
    std::vector<std::string> log_;
    CWWWService service_;
};

TEST_F(WWWSessionTest, MalformedRequestsGetTheBrowserErrorPageWithItsStatus) {
    Start();
    const char* requests[] = {
        "GET http://example.com/a\tb HTTP/1.0\r\n\r\n",
        "GET http://example.com:0/ HTTP/1.0\r\n\r\n",
        "GET http://example.com:65536/ HTTP/1.0\r\n\r\n",
        "GET http://example.com:http/ HTTP/1.0\r\n\r\n",
        "GET http://example.com/\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        const std::string answer = Ask(request);
        EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 400 Malformed Request\r\n")) << answer;
        EXPECT_NE(answer.find("<TITLE>Browser Error</TITLE>"), std::string::npos);
        EXPECT_NE(answer.find("Your Browser sent a malformed request"), std::string::npos);
    }
    EXPECT_TRUE(WaitUntil([this] { return ServiceLogHas("Malformed Request"); }));
}

TEST_F(WWWSessionTest, AHeaderBeyond64KiBIsMalformed) {
    Start();
    // Exactly one byte past the bound and no header end: the session has read all of it when it
    // answers, so its close loses nothing of the page.
    std::string request = "GET http://example.com/ HTTP/1.0\r\n";
    request += "X-Filler: " + std::string(64 * 1024 + 1 - request.size() - 10, 'x');
    ASSERT_EQ(request.size(), 64u * 1024 + 1);
    const std::string answer = Ask(request);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 400 Malformed Request\r\n")) << answer.substr(0, 80);
}

TEST_F(WWWSessionTest, NonProxyRequestsAreRefusedOrRedirectedByTheAction) {
    service_.m_NonProxyRequestAction = CWWWSession::kNonProxyRefuse;
    Start();
    EXPECT_TRUE(StartsWith(Ask("GET /index.html HTTP/1.0\r\n\r\n"), "HTTP/1.0 400 Malformed Request\r\n"));
    service_.Stop();

    service_.m_NonProxyRequestAction = CWWWSession::kNonProxyRedirect;
    const WORD port = Start();
    const std::string redirect = std::string("HTTP/1.0 302 Found\r\nLocation: ") + kRedirectURL + "\r\n\r\n";
    EXPECT_EQ(Ask("GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"), redirect);
    // An absolute URL naming the address and port on which the browser reached the gateway.
    EXPECT_EQ(Ask("GET http://127.0.0.1:" + std::to_string(port) + "/page HTTP/1.0\r\n\r\n"), redirect);
}

TEST_F(WWWSessionTest, InternalResourcesAreServedWhateverTheActionAndOnlyAtThePathStart) {
    for (DWORD action : {CWWWSession::kNonProxyRefuse, CWWWSession::kNonProxyRedirect}) {
        SCOPED_TRACE(action);
        service_.m_NonProxyRequestAction = action;
        Start();
        const std::string answer = Ask("GET /kelvane-internal/Resources/Default.gif HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 404 Not Found\r\n")) << answer;
        service_.Stop();
    }
    EXPECT_TRUE(
        WaitUntil([this] { return ServiceLogHas("Sent Kelvane Resource kelvane-internal/Resources/"); }));
    Start();
    EXPECT_TRUE(
        StartsWith(Ask("GET /docs/kelvane-internal/x.gif HTTP/1.0\r\n\r\n"), "HTTP/1.0 302 Found\r\n"));
}

TEST_F(WWWSessionTest, AClientWithoutTheRightGetsTheAccessDeniedPage) {
    grantAccess_ = false;
    service_.m_AccessRights.SetIncludeDefaultRights(0);  // no recipient, and the recipients alone decide
    Start();
    // The refusal comes as soon as the connection is accepted, before any request.
    LoopbackClient client(static_cast<WORD>(service_.m_PortNumber));
    ASSERT_TRUE(client.Connected());
    const std::string answer = client.Receive(1 << 16);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 403 Access Denied\r\n")) << answer;
    EXPECT_NE(answer.find("You do not have sufficient rights for access to this resource"),
              std::string::npos);
}

TEST_F(WWWSessionTest, ANoticeTextSetInTheRegistryTakesEffectAtOnce) {
    Start();
    const std::string malformed = "GET http://example.com:0/ HTTP/1.0\r\n\r\n";
    ConfigSetString("ErrorStrings\\HTTP", "MalformedRequestTitle", "Request Not Understood");
    std::string answer = Ask(malformed);
    EXPECT_NE(answer.find("<TITLE>Request Not Understood</TITLE>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<H1>Request Not Understood</H1>"), std::string::npos);
    EXPECT_NE(answer.find("Your Browser sent a malformed request"), std::string::npos);

    ConfigDeleteValue("ErrorStrings\\HTTP", "MalformedRequestTitle");
    answer = Ask(malformed);
    EXPECT_NE(answer.find("<TITLE>Browser Error</TITLE>"), std::string::npos) << answer;
}

TEST_F(WWWSessionTest, ARequestSplitOverSeveralSendsIsAnsweredOnceComplete) {
    service_.m_NonProxyRequestAction = CWWWSession::kNonProxyRedirect;
    Start();
    LoopbackClient client(static_cast<WORD>(service_.m_PortNumber));
    ASSERT_TRUE(client.Connected());
    const char* pieces[] = {"GET /ind", "ex.html HTTP/1.0\r\nHo", "st: 127.0.0.1\r\n\r"};
    for (const char* piece : pieces) {
        const std::size_t waits = log_.size();
        client.Send(piece);
        // Each piece is read before the next is sent.
        EXPECT_TRUE(WaitUntil([&] {
            const auto& lines = ServiceLog();
            for (std::size_t i = waits; i < lines.size(); ++i) {
                if (lines[i].find("More to come in client request") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
    }
    client.Send("\n");
    EXPECT_EQ(client.Receive(1 << 16),
              std::string("HTTP/1.0 302 Found\r\nLocation: ") + kRedirectURL + "\r\n\r\n");
}

TEST_F(WWWSessionTest, APasswordInTheURLReachesNeitherTheLogsNorTheEventsNorTheHistory) {
    RecordingSubscriber events;
    Start();
    for (const char* request : {"GET http://someone:s3cr3t@127.0.0.1:1/private HTTP/1.0\r\n\r\n",
                                "GET ftp://someone:s3cr3t@127.0.0.1:1/pub/ HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(request);
        Ask(request);
    }
    EXPECT_TRUE(WaitUntil([this] { return ServiceLogHas("ftp://127.0.0.1:1/pub/"); }));
    EXPECT_TRUE(ServiceLogHas("http://127.0.0.1:1/private"));
    service_.Stop();
    EXPECT_TRUE(WaitUntil([] { return MachineCount() == 0; }));
    for (const std::string& line : ServiceLog()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
    for (const auto& message : events.Messages()) {
        EXPECT_EQ((message.s1 + message.s2 + message.s3).find("s3cr3t"), std::string::npos);
    }
    std::vector<std::shared_ptr<HistoryRecord>> records;
    EXPECT_TRUE(WaitUntil([&] {
        for (auto& record : capture_.Records()) {
            records.push_back(std::move(record));
        }
        return records.size() == 2;
    }));
    for (const auto& record : records) {
        EXPECT_EQ(record->m_Description.find("s3cr3t"), std::string::npos) << record->m_Description;
    }
}

}  // namespace
}  // namespace kelvane::test
