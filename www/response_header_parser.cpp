/*
 * Turns response header bytes into a ParsedResponse one character at a time. Feed hands each byte
 * to Take, which chooses by m_Place and never looks ahead, so one call goes on where the last one
 * stopped. ParseResponseHeaderText runs a parser of its own over a single buffer.
 */
#include "www/response_header_parser.h"

#include "foundation/text_helpers.h"

namespace kelvane {

void CResponseHeaderParser::Feed(const char* data, std::size_t length) {
    for (std::size_t index = 0; index < length; ++index) {
        Take(data[index]);
    }
}

void CResponseHeaderParser::Take(char c) {
    switch (m_Place) {
        case Place::kVersion:
            if (c == ' ') {
                m_Place = Place::kCode;
            } else {
                m_Result.version += c;
            }
            return;
        case Place::kCode:
            if (c == ' ') {
                m_Place = Place::kReason;
            } else if (c == '\n') {
                // A status line may end without a reason: "HTTP/1.1 204" and a line feed leave the
                // reason empty.
                m_Place = Place::kName;
            } else if (c != '\r') {
                m_Result.code += c;
            }
            return;
        case Place::kReason:
            if (c == '\n') {
                m_Place = Place::kName;
            } else if (c != '\r') {
                m_Result.reason += c;
            }
            return;
        // The empty line that closes a header adds nothing to m_Name, so it makes no entry.
        case Place::kName:
            if (c == ':') {
                m_Place = Place::kValue;
            } else if (c != '\r' && c != '\n') {
                m_Name += c;
            }
            return;
        case Place::kValue:
            if (c == '\n') {
                m_Result.headers.emplace_back(std::move(m_Name), TrimLeadingWhiteSpace(m_Value));
                // A moved-from string has an unspecified value, so m_Name must be cleared before
                // the next name is gathered.
                m_Name.clear();
                m_Value.clear();
                m_Place = Place::kName;
            } else if (c != '\r') {
                m_Value += c;
            }
            return;
    }
}

ParsedResponse ParseResponseHeaderText(const char* data, std::size_t length) {
    CResponseHeaderParser parser;
    parser.Feed(data, length);
    return parser.Result();
}

}  // namespace kelvane
