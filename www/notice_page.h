#pragma once
// The notice page: the one HTML page with which a WWW session tells the browser of a refusal or a
// failure. Each notice has a status line and a title and text that the administrator may replace
// below "ErrorStrings\HTTP" (values "<name>Title" and "<name>Description"), read each time a page
// is sent, so that a change takes effect at once.

#include <string>

#include "www/www_texts.h"

namespace kelvane {

using www_texts::NoticeText;

// The title and the text of `notice` as the registry has them now (the built-in text when a value
// is missing or empty).
std::string NoticeTitle(const NoticeText& notice);
std::string NoticeDescription(const NoticeText& notice);

// The whole page: the status line "HTTP/1.0 <status>", the header and the HTML body with `title`
// (twice) and `text`. The texts go in as they stand: the administrator's texts may hold markup.
std::string NoticePage(const std::string& status, const std::string& title, const std::string& text);

// `text` with "&", "<", ">" and '"' written as character references, for text from outside (a
// socket failure that names the requested host) placed in a page.
std::string HtmlEscape(const std::string& text);

}  // namespace kelvane
