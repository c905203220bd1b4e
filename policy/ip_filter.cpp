/*
 * Turns a typed address pattern into fixed-width text and compares client addresses with it
 * character by character. Octets splits both the pattern and the address; NormalisedOctet widens
 * pattern pieces with "?" or "0", while PaddedAddress widens address pieces with "0" alone, so
 * that the same octet lands on the same positions. BuildInternalFilter has to run after the
 * pattern changes, since Matches looks only at the stored normalised text.
 */
#include "policy/ip_filter.h"

#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "policy/policy_texts.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CIPFilter, CObject, 1)

namespace {

constexpr char kWildcard = '*';
constexpr char kAnyCharacter = '?';

// The octets of a dotted text; a trailing empty piece (the text ending in ".", or an empty text) is
// not an octet, empty pieces elsewhere are.
std::vector<std::string_view> Octets(std::string_view text) {
    // The pieces are views into `text`, so the caller's string must outlive them.
    std::vector<std::string_view> octets;
    std::size_t start = 0;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
        octets.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    if (start < text.size()) {
        octets.push_back(text.substr(start));
    }
    return octets;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string NormalisedOctet(std::string_view octet) {
    const bool wild = octet.find(kWildcard) != std::string_view::npos;
    switch (octet.size()) {
        case 1:
            return wild ? std::string(3, kAnyCharacter) : "00" + std::string(octet);
        case 2:
            if (!wild) {
                return "0" + std::string(octet);
            }
            if (octet[0] != kWildcard) {
                return octet[0] + std::string(2, kAnyCharacter);
            }
            if (IsDigit(octet[1])) {
                return std::string(2, kAnyCharacter) + octet[1];
            }
            return kWildcard + std::string(2, kAnyCharacter);
        case 3: {
            std::string normalised(octet);
            for (char& c : normalised) {
                if (c == kWildcard) {
                    c = kAnyCharacter;
                }
            }
            return normalised;
        }
        default:
            return "";
    }
}

// The address with every octet of one or two characters padded to three with "0"; octets of any
// other length add nothing.
std::string PaddedAddress(std::string_view address) {
    std::string padded;
    for (const std::string_view octet : Octets(address)) {
        if (octet.size() >= 1 && octet.size() <= 3) {
            padded.append(3 - octet.size(), '0');
            padded.append(octet);
        }
    }
    return padded;
}

}  // namespace

void CIPFilter::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteString(m_InternalFilter);
        ar.WriteString(m_Filter);
    } else {
        m_InternalFilter = ar.ReadString();
        m_Filter = ar.ReadString();
    }
}

void CIPFilter::SaveToRegistry(const std::string& keyPath) {
    ConfigSetString(keyPath.c_str(), texts::kInternalFilterValue, m_InternalFilter.c_str());
    ConfigSetString(keyPath.c_str(), texts::kFilterValue, m_Filter.c_str());
}

void CIPFilter::LoadFromRegistry(const std::string& keyPath) {
    m_InternalFilter = ConfigGetString(keyPath.c_str(), texts::kInternalFilterValue, "");
    m_Filter = ConfigGetString(keyPath.c_str(), texts::kFilterValue, "");
}

void CIPFilter::BuildInternalFilter() {
    m_InternalFilter.clear();
    for (const std::string_view octet : Octets(m_Filter)) {
        m_InternalFilter += NormalisedOctet(octet);
    }
}

bool CIPFilter::Matches(std::string_view address) const {
    const std::string padded = PaddedAddress(address);
    for (std::size_t i = 0; i < m_InternalFilter.size(); ++i) {
        const char wanted = m_InternalFilter[i];
        if (wanted == kAnyCharacter) {
            continue;
        }
        if (i >= padded.size() || padded[i] != wanted) {
            return false;
        }
    }
    return true;
}

bool AddressMatchesPattern(std::string_view address, const std::string& pattern) {
    // Builds a filter afresh on each call, because a plain-text pattern carries no stored
    // normalised form.
    CIPFilter filter(pattern);
    filter.BuildInternalFilter();
    return filter.Matches(address);
}

}  // namespace kelvane
