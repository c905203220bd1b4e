// The WWW service's settings in the registry and in the archive: each form keeps its own order of
// the eleven values, and a round trip through either loses nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry.h"
#include "tests/support/byte_builder.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/registry_listing.h"
#include "www/www_service.h"

namespace kelvane::test {
namespace {

constexpr const char* kKey = "Services\\WWW Test";

void Fill(CWWWService& service) {
    service.m_Name = "WWW Test";
    service.m_PortNumber = 8080;
    service.m_ConnectMethod = CTCPService::kConnectUpstreamProxy;
    service.m_ProxyServer = "upstream.example";
    service.m_ProxyPort = 3128;
    service.m_CacheNonProxyRequests = 1;
    service.m_PrependResource = 2;
    service.m_PrependInfo = "/prefix";
    service.m_RedirectURL = "http://portal.example/";
    service.m_ServerRoot = "/srv/www";
    service.m_DefaultFilename = "default.htm";
    service.m_AllowDirectoryBrowsing = 3;
    service.m_EnableCGI = 4;
    service.m_CGIRoot = "/srv/cgi";
    service.m_CGILabel = "scripts";
    service.m_UseJavaClient = 5;
}

class WWWServiceTest : public ::testing::Test {
  protected:
    void TearDown() override { ConfigDeleteKey(kKey); }
};

TEST_F(WWWServiceTest, ANewServiceIsTheWWWProxyOnPort80) {
    CWWWService service;
    EXPECT_EQ(service.m_Name, "WWW Proxy server");
    EXPECT_EQ(service.m_Description, "WWW Proxy server");
    EXPECT_EQ(service.m_PortNumber, 80u);
    EXPECT_EQ(service.m_TypeId, 2u);
    EXPECT_EQ(service.m_DefaultFilename, "");
    EXPECT_EQ(service.m_CGILabel, "");
}

TEST_F(WWWServiceTest, RegistryFormWritesTheElevenAfterTheTCPValuesInItsOrder) {
    CWWWService original;
    Fill(original);
    original.Save(kKey);

    const std::vector<std::string> names = ValueNames(kKey);
    const auto tcpLast = std::find(names.begin(), names.end(), "BypassProxyOnLocal");
    ASSERT_NE(tcpLast, names.end());
    const std::vector<std::string> expected{"CacheNonProxyRequests",
                                            "PrependResource",
                                            "PrependInfo",
                                            "RedirectURL",
                                            "ServerRoot",
                                            "DefaultFilename",
                                            "AllowDirectoryBrowsing",
                                            "UseJavaClient",
                                            "EnableCGI",
                                            "CGIRoot",
                                            "CGILabel"};
    EXPECT_EQ(std::vector<std::string>(tcpLast + 1, names.end()), expected);

    CWWWService loaded;
    loaded.Load(kKey);
    EXPECT_EQ(ArchiveOf(loaded), ArchiveOf(original));
    EXPECT_EQ(loaded.m_CGILabel, "scripts");
    EXPECT_EQ(loaded.m_UseJavaClient, 5u);
}

TEST_F(WWWServiceTest, MissingValuesLoadTheirDefaults) {
    ConfigSetString(kKey, "Name", "WWW Test");
    CWWWService loaded;
    loaded.Load(kKey);
    EXPECT_EQ(loaded.m_DefaultFilename, "index.html");
    EXPECT_EQ(loaded.m_CGILabel, "cgi-bin");
    EXPECT_EQ(loaded.m_PrependInfo, "");
    EXPECT_EQ(loaded.m_RedirectURL, "");
    EXPECT_EQ(loaded.m_CacheNonProxyRequests, 0u);
    EXPECT_EQ(loaded.m_UseJavaClient, 0u);
}

TEST_F(WWWServiceTest, ArchiveFormEndsWithTheElevenInTheTableOrder) {
    CWWWService original;
    Fill(original);
    const std::vector<BYTE> bytes = ArchiveOf(original);
    const std::vector<BYTE> tail = ByteBuilder()
                                       .Dword(1)
                                       .Dword(2)
                                       .Text("/prefix")
                                       .Text("http://portal.example/")
                                       .Text("/srv/www")
                                       .Text("default.htm")
                                       .Dword(3)
                                       .Dword(4)
                                       .Text("/srv/cgi")
                                       .Text("scripts")
                                       .Dword(5)
                                       .Bytes();
    ASSERT_GT(bytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size())));

    CWWWService copy;
    CArchive in(bytes);
    copy.Serialize(in);
    EXPECT_EQ(copy.m_ProxyServer, "upstream.example");
    EXPECT_EQ(copy.m_CGIRoot, "/srv/cgi");
    EXPECT_EQ(copy.m_UseJavaClient, 5u);
    EXPECT_EQ(ArchiveOf(copy), bytes);
}

}  // namespace
}  // namespace kelvane::test
