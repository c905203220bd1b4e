// The log-on page offered instead of a refusal: the template "Java/Client.htm" of the program folder
// with its markers filled in.

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/engine_context.h"
#include "engine/product_version.h"
#include "engine/service_manager.h"
#include "foundation/format.h"
#include "platform/program_folder.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

namespace {

struct Marker {
    const char* text;
    std::string replacement;
};

// The port of the first remote-control service, which the page's client logs on to.
std::string RemoteControlPort() {
    DWORD port = 0;
    if (!TheEngineContext().FindServicePortByType(kServiceTypeRemoteControl, port)) {
        return texts::kDefaultRemoteControlPort;
    }
    return std::to_string(port);
}

// `line` with at most one marker replaced: of those it holds, the last in the list decides.
std::string FillLine(const std::string& line, const std::array<Marker, 4>& markers) {
    std::string filled = line;
    for (const Marker& marker : markers) {
        const std::size_t at = line.find(marker.text);
        if (at != std::string::npos) {
            filled = line.substr(0, at) + marker.replacement + line.substr(at + std::strlen(marker.text));
        }
    }
    return filled + "\r\n";
}

void TrimTrailingWhiteSpace(std::string& line) {
    const std::size_t last = line.find_last_not_of(" \t\r\n\v\f");
    line.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

// The URL the browser asked for: a request to the gateway itself names the gateway as the browser
// reached it.
std::string CWWWSession::RequestedURL() const {
    std::string url = m_Request->m_Scheme + "://";
    if (m_IsNonProxyRequest == 0) {
        return url + m_Request->m_URL;
    }
    const DWORD port = GatewayPort();
    url += GatewayHost();
    if (port != 80) {
        url += ":" + std::to_string(port);
    }
    return url + (m_Request->m_Path.empty() ? std::string("/") : m_Request->m_Path);
}

std::string CWWWSession::GatewayAddress() const {
    const DWORD port = m_HandOver.m_HandedOver ? m_HandOver.m_WWWServicePort : m_Client.m_GatewayPort;
    return GetLocalAddress() + ":" + std::to_string(port);
}

void CWWWSession::SendJavaClientPage() {
    std::ifstream page(ProgramFolder() + "/" + texts::kLogonTemplate);
    if (!page) {
        Terminate(kEndLogonTemplateMissing);
        return;
    }
    // The URL and the user name are the browser's and an account's texts: they go into the page as
    // text, not markup.
    const std::array<Marker, 4> markers = {
        Marker{"##URL##", HtmlEscape(RequestedURL())},
        Marker{"##PORT##", RemoteControlPort()},
        Marker{"##USERNAME##", HtmlEscape(GetUserName())},
        Marker{"##KELVANE##", GatewayAddress()},
    };
    std::string text;
    FormatString(text, texts::kLogonHeader, kProductVersionText);
    m_ClientSocket.Send(text.data(), static_cast<int>(text.size()));
    std::string line;
    while (std::getline(page, line)) {
        TrimTrailingWhiteSpace(line);
        text = FillLine(line, markers);
        m_ClientSocket.Send(text.data(), static_cast<int>(text.size()));
    }
    m_ClientSocket.Close();
    Terminate(kEndNormal);
}

}  // namespace kelvane
