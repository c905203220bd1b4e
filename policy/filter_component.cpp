/*
 * Moves the name and description between memory and either an archive or the registry, and
 * supplies the base answer for membership.
 */
#include "policy/filter_component.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "policy/policy_texts.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CFilterComponent, CLockableObject, 1)

void CFilterComponent::Serialize(CArchive& ar) {
    // Only their order tells the two strings apart in the archive, so the reads must follow the
    // order of the writes.
    if (ar.IsStoring()) {
        ar.WriteString(m_Name);
        ar.WriteString(m_Description);
    } else {
        m_Name = ar.ReadString();
        m_Description = ar.ReadString();
    }
}

bool CFilterComponent::IsMember(const std::string& name) {
    static_cast<void>(name);
    return false;
}

void CFilterComponent::SaveToRegistry(const std::string& keyPath) {
    ConfigSetString(keyPath.c_str(), texts::kNameValue, m_Name.c_str());
    ConfigSetString(keyPath.c_str(), texts::kDescriptionValue, m_Description.c_str());
}

void CFilterComponent::LoadFromRegistry(const std::string& keyPath) {
    // A missing value overwrites the field with "", so nothing of an earlier name or description
    // survives a load.
    m_Name = ConfigGetString(keyPath.c_str(), texts::kNameValue, "");
    m_Description = ConfigGetString(keyPath.c_str(), texts::kDescriptionValue, "");
}

}  // namespace kelvane
