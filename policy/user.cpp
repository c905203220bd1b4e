/*
 * Moves a user account's fields between memory, the registry and an archive by walking tables that
 * pair value names with member pointers, so saving and loading share one order. The password takes
 * its own path: clear in memory, encoded or scrambled when stored. LoadPassword sets
 * m_PasswordUnreadable, which CanLogOn turns into a refusal and SavePassword into leaving the
 * stored value alone. Counters and balances go through SaveCounters, which both a full save and
 * ResetAccounting call.
 */
#include "policy/user.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "foundation/stored_password.h"
#include "policy/policy_texts.h"

namespace kelvane {

namespace texts = policy_texts;

KELVANE_IMPLEMENT_DYNCREATE(CUser, CFilterComponent, 1)

namespace {

// The length of the stored form; any other stored text is the older scrambled form.
constexpr std::size_t kStoredFormLength = 80;

// The registry code uses both members, the archive code just the field. Renaming a row therefore
// breaks stored registry values, and moving one breaks existing archives.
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

// Each name is a stem: "TimeRate" is stored as "TimeRateHi" and "TimeRateLo".
constexpr std::array<NamedField<CCurrency>, 5> kRates{{
    {"ClientSendTrafficRate", &CUser::m_ClientSendTrafficRate},
    {"ClientRecvTrafficRate", &CUser::m_ClientRecvTrafficRate},
    {"NonClientSendTrafficRate", &CUser::m_NonClientSendTrafficRate},
    {"NonClientRecvTrafficRate", &CUser::m_NonClientRecvTrafficRate},
    {"TimeRate", &CUser::m_TimeRate},
}};

// Kept apart from the rates because SaveCounters writes the balances together with the counters.
constexpr std::array<NamedField<CCurrency>, 2> kBalances{{
    {"OpeningBalance", &CUser::m_OpeningBalance},
    {"ClosingBalance", &CUser::m_ClosingBalance},
}};

// The default applies when a registry value is missing; the archive holds every flag and needs
// none.
struct NamedFlag {
    const char* name;
    DWORD CUser::*field;
    DWORD defaultValue;
};

// The defaults repeat the member initialisers in user.h; change both together, or a new user and
// one loaded from an empty key will differ.
constexpr std::array<NamedFlag, 5> kFlags{{
    {"AccountEnabled", &CUser::m_AccountEnabled, 1},
    {"UserCannotChangePassword", &CUser::m_UserCannotChangePassword, 0},
    {"UserMustChangePassword", &CUser::m_UserMustChangePassword, 0},
    {"AuditUser", &CUser::m_AuditUser, 0},
    {"AuditOptions", &CUser::m_AuditOptions, 0},
}};

// Splits the signed 64-bit count into two DWORDs. The cast keeps the bits of a negative high half:
// a count of -1 is written as 0xFFFFFFFF in both values.
void SaveCurrency(const std::string& keyPath, const char* name, const CCurrency& amount) {
    const std::string base(name);
    ConfigSetDWORD(keyPath.c_str(), (base + "Hi").c_str(), static_cast<DWORD>(amount.GetHi()));
    ConfigSetDWORD(keyPath.c_str(), (base + "Lo").c_str(), amount.GetLo());
}

// A missing half counts as 0, so an amount with neither value loads as zero. The cast to LONG
// brings back the sign that SaveCurrency stored as plain bits.
CCurrency LoadCurrency(const std::string& keyPath, const char* name) {
    const std::string base(name);
    const DWORD high = ConfigGetDWORD(keyPath.c_str(), (base + "Hi").c_str(), 0);
    const DWORD low = ConfigGetDWORD(keyPath.c_str(), (base + "Lo").c_str(), 0);
    return CCurrency::FromHiLo(static_cast<LONG>(high), low);
}

// The scrambled form of a password too long for the stored form; it can hold a zero byte (a
// non-ASCII byte equal to its mask byte), so it is kept as binary, which keeps every byte.
std::string ScrambledPassword(const std::string& password) {
    // ScrambleString works in place and is its own inverse, so LoadPassword also uses this
    // function to turn stored bytes back into the clear password.
    std::string scrambled = password;
    ScrambleString(scrambled);
    return scrambled;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An 80-character text of ASCII letters and digits that are not all hexadecimal: neither the stored
// form nor a scrambled ASCII password (whose every byte has its high bit set), but a broken form.
bool IsBrokenStoredForm(const std::string& text) {
    // Where char is signed, a byte of 0x80 or more is negative and would pass as ASCII without the
    // cast.
    const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    return text.size() == kStoredFormLength && std::all_of(text.begin(), text.end(), isAscii) &&
           !std::all_of(text.begin(), text.end(), IsHexDigit);
}

// The clear password from its registry text: the 80-digit stored form, or else the older scrambled
// form. Nothing when the text is a stored form that cannot be read.
std::optional<std::string> PasswordFromStoredText(std::string text) {
    // Must come before the fallback at the end, which would otherwise unscramble a damaged stored
    // form into a meaningless password.
    if (IsBrokenStoredForm(text)) {
        return std::nullopt;
    }
    if (text.size() == kStoredFormLength) {
        std::string decoded = text;
        if (!DecodeStoredPassword(decoded)) {
            return std::nullopt;
        }
        // A decode that succeeds but leaves the text unchanged is not taken as a stored form; the
        // 80 characters are then unscrambled as the older one.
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

// Lets a rule that names a single user be tested through the same base-class call as any other
// filter component (see CMapping::MatchesUser).
bool CUser::IsMember(const std::string& name) {
    return name == m_Name;
}

// Both branches must walk the same tables in the same order, since no names are written to the
// archive. Loading assigns the members directly, so an exception part-way leaves the fields
// already read changed.
void CUser::Serialize(CArchive& ar) {
    CFilterComponent::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteString(m_RealName);
        // Scrambles a copy, because the member has to stay clear for later use.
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
    // A second pass of the same scrambling undoes the one made when storing.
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
    ConfigSetString(key, texts::kTypeValue, texts::kUserType);
    ConfigSetString(key, texts::kRealNameValue, m_RealName.c_str());
    SavePassword(key);
    // Covers the balances too, so the loops below are left with the rates and flags.
    SaveCounters(keyPath);
    for (const auto& rate : kRates) {
        SaveCurrency(keyPath, rate.name, this->*rate.field);
    }
    for (const auto& flag : kFlags) {
        ConfigSetDWORD(key, flag.name, this->*flag.field);
    }
}

void CUser::SavePassword(const char* key) const {
    if (m_PasswordUnreadable) {
        // Writing the empty text in memory would open the account; the stored value stays for the
        // administrator to mend.
        return;
    }
    // Encoding replaces the text in place, hence the copy. When it fails, the value is written as
    // REG_BINARY, and that type is how LoadPassword recognises the scrambled form.
    std::string text = m_Password;
    if (EncodeStoredPassword(text)) {
        ConfigSetString(key, texts::kPasswordValue, text.c_str());
        return;
    }
    const std::string scrambled = ScrambledPassword(m_Password);
    // The length is passed explicitly because a zero byte would cut a C string short.
    ConfigSetBinary(key, texts::kPasswordValue, scrambled.data(), static_cast<DWORD>(scrambled.size()));
}

void CUser::LoadPassword(const char* key) {
    DWORD type = REG_NONE;
    std::string bytes;
    // Cleared first, so that reloading after the stored value has been mended unlocks the account.
    m_PasswordUnreadable = false;
    // A missing value means an empty password and does not lock the account, unlike one that is
    // present but unreadable.
    if (!ConfigGetTypedBytes(key, texts::kPasswordValue, type, bytes)) {
        m_Password.clear();
        return;
    }
    if (type == REG_BINARY) {
        m_Password = ScrambledPassword(bytes);
        return;
    }
    const std::optional<std::string> password =
        PasswordFromStoredText(ConfigGetString(key, texts::kPasswordValue, ""));
    // A value of another type, such as REG_DWORD, counts as unreadable whatever its text form
    // gives.
    m_PasswordUnreadable = !password || (type != REG_SZ && type != REG_EXPAND_SZ);
    // The optional is dereferenced just when the flag is clear, which implies that it holds a
    // password.
    m_Password = m_PasswordUnreadable ? std::string() : *password;
    if (m_PasswordUnreadable) {
        ReportDiagnostic("The stored password of the account \"" + m_Name +
                         "\" cannot be read - every log-on to the account is refused");
    }
}

// The closing balance is the opening one less the charges of these counters, so they are stored
// together. Zeroed counters beside an old opening balance would forgive the charges.
void CUser::SaveCounters(const std::string& keyPath) {
    for (const auto& counter : kCounters) {
        ConfigSetDWORD(keyPath.c_str(), counter.name, this->*counter.field);
    }
    for (const auto& balance : kBalances) {
        SaveCurrency(keyPath, balance.name, this->*balance.field);
    }
}

// Missing values take their defaults, so a user that is loaded again keeps no earlier setting. The
// audit file is neither opened nor closed here; OpenAuditLog does that.
void CUser::LoadFromRegistry(const std::string& keyPath) {
    CFilterComponent::LoadFromRegistry(keyPath);
    const char* key = keyPath.c_str();
    m_RealName = ConfigGetString(key, texts::kRealNameValue, "");
    LoadPassword(key);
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
