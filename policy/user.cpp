#include "policy/user.h"

#include <array>
#include <utility>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/stored_password.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CUser, CFilterComponent, 1)

namespace {

constexpr const char* kTypeValue = "Type";
constexpr const char* kUserType = "User";
constexpr const char* kRealNameValue = "RealName";
constexpr const char* kPasswordValue = "Password";
// The length of the stored form; any other stored text is the older scrambled form.
constexpr std::size_t kStoredFormLength = 80;

template <class Field>
struct NamedField {
    const char* name;
    Field CUser::*field;
};

// The counters in the order of their registry values and of the archive.
constexpr std::array<NamedField<DWORD>, 5> kCounters{{
    {"ClientSendTraffic", &CUser::m_ClientSendTraffic},
    {"ClientRecvTraffic", &CUser::m_ClientRecvTraffic},
    {"NonClientSendTraffic", &CUser::m_NonClientSendTraffic},
    {"NonClientRecvTraffic", &CUser::m_NonClientRecvTraffic},
    {"TimeOnLine", &CUser::m_TimeOnLine},
}};

constexpr std::array<NamedField<CCurrency>, 5> kRates{{
    {"ClientSendTrafficRate", &CUser::m_ClientSendTrafficRate},
    {"ClientRecvTrafficRate", &CUser::m_ClientRecvTrafficRate},
    {"NonClientSendTrafficRate", &CUser::m_NonClientSendTrafficRate},
    {"NonClientRecvTrafficRate", &CUser::m_NonClientRecvTrafficRate},
    {"TimeRate", &CUser::m_TimeRate},
}};

constexpr std::array<NamedField<CCurrency>, 2> kBalances{{
    {"OpeningBalance", &CUser::m_OpeningBalance},
    {"ClosingBalance", &CUser::m_ClosingBalance},
}};

struct NamedFlag {
    const char* name;
    DWORD CUser::*field;
    DWORD defaultValue;
};

constexpr std::array<NamedFlag, 5> kFlags{{
    {"AccountEnabled", &CUser::m_AccountEnabled, 1},
    {"UserCannotChangePassword", &CUser::m_UserCannotChangePassword, 0},
    {"UserMustChangePassword", &CUser::m_UserMustChangePassword, 0},
    {"AuditUser", &CUser::m_AuditUser, 0},
    {"AuditOptions", &CUser::m_AuditOptions, 0},
}};

void SaveCurrency(const std::string& keyPath, const char* name, const CCurrency& amount) {
    const std::string base(name);
    ConfigSetDWORD(keyPath.c_str(), (base + "Hi").c_str(), static_cast<DWORD>(amount.GetHi()));
    ConfigSetDWORD(keyPath.c_str(), (base + "Lo").c_str(), amount.GetLo());
}

CCurrency LoadCurrency(const std::string& keyPath, const char* name) {
    const std::string base(name);
    const DWORD high = ConfigGetDWORD(keyPath.c_str(), (base + "Hi").c_str(), 0);
    const DWORD low = ConfigGetDWORD(keyPath.c_str(), (base + "Lo").c_str(), 0);
    return CCurrency::FromHiLo(static_cast<LONG>(high), low);
}

// The registry text of a password. A password too long for the stored form keeps the older scrambled
// form, which loading also reads, rather than being stored empty and so opening the account.
std::string StoredPasswordText(const std::string& password) {
    std::string text = password;
    if (!EncodeStoredPassword(text)) {
        text = password;
        ScrambleString(text);
    }
    return text;
}

// The clear password from its registry text: the 80-digit stored form, or else the older scrambled
// form. A text of 80 characters that is not hexadecimal is a scrambled password of that length.
std::string PasswordFromStoredText(std::string text) {
    if (text.size() == kStoredFormLength) {
        std::string decoded = text;
        DecodeStoredPassword(decoded);
        if (decoded != text) {
            return decoded;
        }
    }
    ScrambleString(text);
    return text;
}

}  // namespace

CUser::CUser(std::string name, std::string realName, std::string password, std::string description)
    : CFilterComponent(std::move(name), std::move(description)),
      m_RealName(std::move(realName)),
      m_Password(std::move(password)) {}

bool CUser::IsMember(const std::string& name) {
    return name == m_Name;
}

void CUser::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteString(m_RealName);
        std::string scrambled = m_Password;
        ScrambleString(scrambled);
        ar.WriteString(scrambled);
        for (const auto& counter : kCounters) {
            ar.WriteDWORD(this->*counter.field);
        }
        for (const auto& rate : kRates) {
            ar.WriteCurrency(this->*rate.field);
        }
        for (const auto& balance : kBalances) {
            ar.WriteCurrency(this->*balance.field);
        }
        for (const auto& flag : kFlags) {
            ar.WriteDWORD(this->*flag.field);
        }
        return;
    }
    m_RealName = ar.ReadString();
    m_Password = ar.ReadString();
    ScrambleString(m_Password);
    for (const auto& counter : kCounters) {
        this->*counter.field = ar.ReadDWORD();
    }
    for (const auto& rate : kRates) {
        this->*rate.field = ar.ReadCurrency();
    }
    for (const auto& balance : kBalances) {
        this->*balance.field = ar.ReadCurrency();
    }
    for (const auto& flag : kFlags) {
        this->*flag.field = ar.ReadDWORD();
    }
}

void CUser::SaveToRegistry(const std::string& keyPath) {
    CFilterComponent::SaveToRegistry(keyPath);
    const char* key = keyPath.c_str();
    ConfigSetString(key, kTypeValue, kUserType);
    ConfigSetString(key, kRealNameValue, m_RealName.c_str());
    ConfigSetString(key, kPasswordValue, StoredPasswordText(m_Password).c_str());
    SaveCounters(keyPath);
    for (const auto& rate : kRates) {
        SaveCurrency(keyPath, rate.name, this->*rate.field);
    }
    for (const auto& flag : kFlags) {
        ConfigSetDWORD(key, flag.name, this->*flag.field);
    }
}

void CUser::SaveCounters(const std::string& keyPath) {
    for (const auto& counter : kCounters) {
        ConfigSetDWORD(keyPath.c_str(), counter.name, this->*counter.field);
    }
    for (const auto& balance : kBalances) {
        SaveCurrency(keyPath, balance.name, this->*balance.field);
    }
}

void CUser::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    const char* key = keyPath.c_str();
    m_RealName = ConfigGetString(key, kRealNameValue, "");
    m_Password = PasswordFromStoredText(ConfigGetString(key, kPasswordValue, ""));
    for (const auto& counter : kCounters) {
        this->*counter.field = ConfigGetDWORD(key, counter.name, 0);
    }
    for (const auto& rate : kRates) {
        this->*rate.field = LoadCurrency(keyPath, rate.name);
    }
    for (const auto& balance : kBalances) {
        this->*balance.field = LoadCurrency(keyPath, balance.name);
    }
    for (const auto& flag : kFlags) {
        this->*flag.field = ConfigGetDWORD(key, flag.name, flag.defaultValue);
    }
}

}  // namespace kelvane
