/*
 * Keeps headers in a linked list in arrival order and finds them by walking it from the front, so
 * a lookup costs time in proportion to the list. Duplicates are kept: Add appends without looking,
 * Get and Remove act on the first match, and Set and RemoveAll act on every match.
 */
#include "www/http_header_list.h"

#include <algorithm>
#include <vector>

#include "foundation/text_helpers.h"

namespace kelvane {

namespace {

constexpr const char* kConnection = "Connection";
constexpr const char* kProxyConnection = "Proxy-Connection";

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The returned test holds a reference to the name, so it must not outlive the string passed in.
auto NameIs(const std::string& name) {
    return [&name](const CHTTPHeader& header) { return EqualsIgnoringCase(header.name, name); };
}

}  // namespace

void CHTTPHeaderList::Add(const std::string& name, const std::string& value) {
    m_Headers.push_back({name, value});
}

bool CHTTPHeaderList::Remove(const std::string& name) {
    const auto found = std::find_if(m_Headers.begin(), m_Headers.end(), NameIs(name));
    if (found == m_Headers.end()) {
        return false;
    }
    m_Headers.erase(found);
    return true;
}

void CHTTPHeaderList::RemoveAll(const std::string& name) {
    m_Headers.remove_if(NameIs(name));
}

void CHTTPHeaderList::RemoveHopByHop() {
    // The names are copied out before anything is erased, because erasing inside the loop would
    // invalidate its iterator and could drop a header not yet read.
    std::vector<std::string> named;
    for (const CHTTPHeader& header : m_Headers) {
        if (!EqualsIgnoringCase(header.name, kConnection) &&
            !EqualsIgnoringCase(header.name, kProxyConnection)) {
            continue;
        }
        std::size_t start = 0;
        while (start <= header.value.size()) {
            // Without a further comma the item runs to the end of the value. "close, X-A" has size
            // 10: the first item ends at 5, the second at 10, and start 11 ends the loop.
            const std::size_t comma = std::min(header.value.find(',', start), header.value.size());
            named.push_back(TrimBlanks(header.value.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    for (const std::string& name : named) {
        RemoveAll(name);
    }
    RemoveAll(kConnection);
    RemoveAll(kProxyConnection);
}

// An empty result also stands for a header whose value is empty; Has tells the two apart.
std::string CHTTPHeaderList::Get(const std::string& name) const {
    const auto found = std::find_if(m_Headers.begin(), m_Headers.end(), NameIs(name));
    return found == m_Headers.end() ? std::string() : found->value;
}

bool CHTTPHeaderList::Has(const std::string& name) const {
    return std::any_of(m_Headers.begin(), m_Headers.end(), NameIs(name));
}

void CHTTPHeaderList::Set(const std::string& name, const std::string& value) {
    bool found = false;
    for (CHTTPHeader& header : m_Headers) {
        if (EqualsIgnoringCase(header.name, name)) {
            header.value = value;
            found = true;
        }
    }
    if (!found) {
        Add(name, value);
    }
}

std::string CHTTPHeaderList::Text() const {
    std::string text;
    for (const CHTTPHeader& header : m_Headers) {
        text += header.name;
        text += ": ";
        text += header.value;
        text += "\r\n";
    }
    // The blank line that ends an HTTP header is not included; the caller has to add it.
    return text;
}

}  // namespace kelvane
