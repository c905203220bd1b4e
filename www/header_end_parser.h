#pragma once
// Where a request header ends, found as its bytes arrive. A header ends at its first empty line
// ("\r\n\r\n"); a bare request line without a version ("HTTP/" nowhere so far) ends at its first line
// end. Each look goes on from where the last one stopped, so a header that comes a byte at a time
// costs its length once, not its length for every byte. Pure: it sees the bytes and nothing else.

#include <cstdint>

namespace kelvane {

class CHeaderEndParser {
  public:
    // The header so far: `data` holds all `length` bytes received, of which the earlier looks have
    // seen a prefix. The offset of the first byte behind the header (where a body starts), or -1
    // while it has not ended.
    std::int32_t Find(const std::uint8_t* data, std::int32_t length);
    // Forgets what was seen, for a new header.
    void Reset() { *this = CHeaderEndParser(); }

  private:
    // The bytes before this offset hold neither an ending nor "HTTP/" (save for a part of one that
    // the next bytes may complete).
    std::int32_t m_Scanned = 0;
    bool m_VersionSeen = false;
};

}  // namespace kelvane
