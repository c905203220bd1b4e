#pragma once
// CHTTPHeader: one header line, its name and value without the colon. CHTTPHeaderList: the headers
// of a request or a response in arrival order; names are compared without regard to case.

#include <list>
#include <string>

namespace kelvane {

struct CHTTPHeader {
    std::string name;
    std::string value;
};

class CHTTPHeaderList {
  public:
    void Add(const std::string& name, const std::string& value);
    // Removes the first header of that name; false when there is none.
    bool Remove(const std::string& name);
    // Removes every header of that name.
    void RemoveAll(const std::string& name);
    // Removes "Connection" and "Proxy-Connection" and every header that their comma-separated values
    // name: those belong to the one connection they came over.
    void RemoveHopByHop();
    // The first one's value, or an empty text.
    std::string Get(const std::string& name) const;
    bool Has(const std::string& name) const;
    // Sets the value of every header of that name; appends one when there is none.
    void Set(const std::string& name, const std::string& value);
    void Clear() { m_Headers.clear(); }

    const std::list<CHTTPHeader>& Headers() const { return m_Headers; }
    bool Empty() const { return m_Headers.empty(); }
    // Every header as "%s: %s\r\n", in list order.
    std::string Text() const;

  private:
    std::list<CHTTPHeader> m_Headers;
};

}  // namespace kelvane
