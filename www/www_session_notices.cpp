// Notice pages of the WWW session, and the address the browser used to reach the gateway.

#include "foundation/x1_socket_exception.h"
#include "platform/socket_errors.h"
#include "www/www_session.h"

namespace kelvane {

void CWWWSession::SendErrorPage(const std::string& status, const std::string& title,
                                const std::string& text) {
    try {
        const std::string page = NoticePage(status, title, text);
        m_ClientSocket.Send(page.data(), static_cast<int>(page.size()));
    } catch (const X1SocketException&) {
        // The browser has gone; nothing more to tell it.
    }
    // The browser may still be sending (a header past the bound, a body nobody reads): the page must
    // not be lost to the reset that a close over unread input causes.
    m_ClientSocket.CloseAfterReply(kNoticeLingerMs, kNoticeLingerBytes);
}

void CWWWSession::SendNotice(const char* status, const NoticeText& notice) {
    SendErrorPage(status, NoticeTitle(notice), NoticeDescription(notice));
}

void CWWWSession::SendSocketErrorPage(const X1SocketException& failure) {
    if (m_ClientSocket.GetBytesSent() != 0) {
        // The browser has had part of an answer already: a page now would join its body.
        return;
    }
    const char* status = www_texts::notice_status::kInternalServerError;
    switch (failure.GetCode()) {
        case WSAETIMEDOUT:
            status = www_texts::notice_status::kGatewayTimeout;
            break;
        case WSAECONNREFUSED:
        case WSAECONNRESET:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAECONNABORTED:
        case 0:  // an upstream server's refusal or bad answer
            status = www_texts::notice_status::kBadGateway;
            break;
        default:
            break;
    }
    // The failure's text may name the requested host: it goes into the page as text, not markup.
    SendErrorPage(status, NoticeTitle(www_texts::notices::kSocketError), HtmlEscape(failure.GetText()));
}

std::string CWWWSession::GatewayHost() const {
    return m_HandOver.m_HandedOver ? m_HandOver.m_SOCKSTargetHost : m_LocalAddress;
}

DWORD CWWWSession::GatewayPort() const {
    if (m_HandOver.m_HandedOver) {
        return m_HandOver.m_SOCKSTargetPort;
    }
    return m_Client.m_GatewayPort;
}

}  // namespace kelvane
