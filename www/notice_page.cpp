/*
 * Builds a complete HTTP response for a notice as one string. The title and description come from
 * NoticeTitle and NoticeDescription, which share one lookup; the caller hands them to NoticePage,
 * and must first pass outside text through HtmlEscape, since NoticePage does not call it.
 */
#include "www/notice_page.h"

#include "foundation/config_store.h"

namespace kelvane {

namespace {

std::string ReplaceableText(const NoticeText& notice, const char* suffix, const char* builtIn) {
    // A notice without a name cannot be replaced, so the configuration is not asked. The built-in
    // text must not be null, as it is turned into a std::string.
    if (notice.name == nullptr) {
        return builtIn;
    }
    const std::string value = std::string(notice.name) + suffix;
    std::string text = ConfigGetString(www_texts::kNoticeTextsKey, value.c_str(), "");
    return text.empty() ? std::string(builtIn) : text;
}

}  // namespace

std::string NoticeTitle(const NoticeText& notice) {
    return ReplaceableText(notice, "Title", notice.defaultTitle);
}

std::string NoticeDescription(const NoticeText& notice) {
    return ReplaceableText(notice, "Description", notice.defaultDescription);
}

std::string NoticePage(const std::string& status, const std::string& title, const std::string& text) {
    // The doubled line end closes the header. No length is sent, so the body ends where the
    // connection closes.
    std::string page = "HTTP/1.0 " + status + "\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n";
    page += "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>\r\n<BODY><H1>" + title + "</H1><P><P>" + text +
            "\r\n</BODY></HTML>\r\n";
    return page;
}

std::string HtmlEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is looked at once, so the "&" of an inserted reference is not escaped
    // again: "a<b" becomes "a&lt;b".
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                // A page may put the text inside an attribute quoted either way.
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace kelvane
