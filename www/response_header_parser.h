#pragma once
// The pure walk over a server's response header: the status line's version, code and reason, then
// each "name: value" line. Bytes may come in any pieces; the walk keeps its place between them, so
// that a header split anywhere gives the same result. Nothing here touches a session or a socket.
//
// The walk is lenient as browsers' proxies have always been: a carriage return is dropped wherever
// it stands, a line without ":" runs on into the next name, and a line is taken only when its line
// feed has come. Leading white space of a value is dropped.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

struct ParsedResponse {
    std::string version;
    // The code as written (digits, or whatever the server put there).
    std::string code;
    std::string reason;
    // In the order of the header.
    std::vector<std::pair<std::string, std::string>> headers;
};

class CResponseHeaderParser {
  public:
    // Walks `length` more bytes of the header.
    void Feed(const char* data, std::size_t length);
    const ParsedResponse& Result() const { return m_Result; }

  private:
    enum class Place { kVersion, kCode, kReason, kName, kValue };

    void Take(char c);

    Place m_Place = Place::kVersion;
    std::string m_Name;
    std::string m_Value;
    ParsedResponse m_Result;
};

// The whole walk over one complete header.
ParsedResponse ParseResponseHeaderText(const char* data, std::size_t length);

}  // namespace kelvane
