#include "policy/location.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CLocation, CLockableObject, 1)

namespace {
constexpr const char* kUsernameValue = "Username";
constexpr const char* kDefaultUsername = "Guest";
}  // namespace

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
    ConfigSetString(keyPath.c_str(), kUsernameValue, m_Username.c_str());
}

void CLocation::LoadFromRegistry(const std::string& keyPath) {
    m_Filter.LoadFromRegistry(keyPath);
    m_Username = ConfigGetString(keyPath.c_str(), kUsernameValue, kDefaultUsername);
}

}  // namespace kelvane
