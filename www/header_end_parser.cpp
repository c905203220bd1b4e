#include "www/header_end_parser.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr char kLineEnd[] = "\r\n";
constexpr char kVersion[] = "HTTP/";

// The first `pattern` in [from, length) of `data`, or -1.
std::int32_t SearchFrom(const std::uint8_t* data, std::int32_t length, std::int32_t from,
                        const char* pattern) {
    const auto size = static_cast<std::int32_t>(std::strlen(pattern));
    if (from < 0 || length - from < size) {
        return -1;
    }
    const auto* begin = data + from;
    const auto* end = data + length;
    const auto* found = std::search(begin, end, pattern, pattern + size);
    return found == end ? -1 : static_cast<std::int32_t>(found - data);
}

}  // namespace

std::int32_t CHeaderEndParser::Find(const std::uint8_t* data, std::int32_t length) {
    // A pattern may have begun in the last bytes that were seen: look again from the longest
    // pattern's length before the end of what was seen.
    constexpr auto kOverlap = static_cast<std::int32_t>(sizeof kVersion - 2);
    const std::int32_t from = std::max(0, std::min(m_Scanned, length) - kOverlap);
    const std::int32_t end = SearchFrom(data, length, from, kHeaderEnd);
    if (end >= 0) {
        return end + 4;
    }
    if (!m_VersionSeen) {
        m_VersionSeen = SearchFrom(data, length, from, kVersion) >= 0;
    }
    std::int32_t bodyStart = -1;
    if (!m_VersionSeen) {
        const std::int32_t lineEnd = SearchFrom(data, length, from, kLineEnd);
        bodyStart = lineEnd < 0 ? -1 : lineEnd + 2;
    }
    m_Scanned = length;
    return bodyStart;
}

}  // namespace kelvane
