#include "www/http_header_list.h"

#include <algorithm>

#include "foundation/text_helpers.h"

namespace kelvane {

namespace {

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
    return text;
}

}  // namespace kelvane
