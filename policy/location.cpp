/*
 * Stores a filter and a user name as one record: m_Filter comes first in the archive, and in the
 * registry both use the same key path.
 */
#include "policy/location.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "policy/policy_texts.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CLocation, CLockableObject, 1)

void CLocation::Serialize(CArchive& ar) {
    m_Filter.Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteString(m_Username);
    } else {
        m_Username = ar.ReadString();
    }
}

void CLocation::SaveToRegistry(const std::string& keyPath) {
    m_Filter.SaveToRegistry(keyPath);
    ConfigSetString(keyPath.c_str(), texts::kUsernameValue, m_Username.c_str());
}

void CLocation::LoadFromRegistry(const std::string& keyPath) {
    m_Filter.LoadFromRegistry(keyPath);
    // A missing value falls back to the guest name, not to an empty text.
    m_Username = ConfigGetString(keyPath.c_str(), texts::kUsernameValue, texts::kGuest);
}

}  // namespace kelvane
