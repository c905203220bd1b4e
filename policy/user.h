#pragma once
// CUser: one user account with its password, traffic counters, charge rates, balances and audit
// settings. The arithmetic on counters and balances and the audit file belong to the accounting code;
// this class holds the fields and their registry and archive forms.
//
// Registry form below "UserDatabase\<name>" (all REG_DWORD unless said otherwise; a missing value
// takes the constructor's default): the base values, "Type" = "User", "RealName" and "Password"
// (REG_SZ), the five counters, "OpeningBalanceHi/Lo", "ClosingBalanceHi/Lo", the five rates as
// "...Hi"/"...Lo" pairs, then "AccountEnabled", "UserCannotChangePassword", "UserMustChangePassword",
// "AuditUser", "AuditOptions". A currency is kept as the high and low 32 bits of its signed count; a
// loaded amount is valid. "Password" holds the 80-digit stored form; any other text is read as the
// older scrambled form, and a password too long for the stored form is kept scrambled as REG_BINARY,
// which keeps every byte. A stored form that cannot be decoded locks the account (CanLogOn).
//
// Archive form: the base, RealName, the scrambled Password, the five counters, the seven currencies
// (rates, then opening and closing balance), then the four flags and AuditOptions; the audit file is
// not part of it.
//
// Threads: a user has no lock of its own; callers hold the account database's lock around every use.

#include <memory>
#include <string>

#include "foundation/currency.h"
#include "platform/append_file.h"
#include "platform/win_types.h"
#include "policy/filter_component.h"

namespace kelvane {

class CUser : public CFilterComponent {
    KELVANE_DECLARE_DYNCREATE(CUser)

  public:
    CUser() = default;
    CUser(std::string name, std::string realName, std::string password, std::string description);

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;

    // True exactly when `name` is this user's Name, letter case included.
    bool IsMember(const std::string& name) override;

    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;
    // Writes the five counters and the opening and closing balance below `keyPath`.
    virtual void SaveCounters(const std::string& keyPath);

    // Brings ClosingBalance up to date: OpeningBalance less the charges of the five counters at their
    // rates (user_accounting.cpp); an overflow makes it invalid. Callers hold the account database's
    // lock.
    void UpdateBalance();
    // Starts the account's accounting afresh: the balance is brought up to date first (else the
    // charges since it was last read would be forgiven), then the five counters become 0, the opening
    // balance takes the closing one, and the counters are saved below `keyPath`
    // ("UserDatabase\<name>"). Callers hold the account database's lock.
    void ResetAccounting(const std::string& keyPath);
    // Closes the audit file, then, when AuditUser is set, opens "<AuditDirectory>/<Name>.<ddMonyy>.log"
    // for appending (creating the folder); a file that cannot be opened sets AuditUser to 0. Lines
    // still queued for the old file land in it. Callers hold the account database's lock.
    void OpenAuditLog();

  private:
    void SavePassword(const char* key) const;
    void LoadPassword(const char* key);

  public:
    // Whether the account may log on: enabled, and its stored password could be read.
    bool CanLogOn() const { return m_AccountEnabled != 0 && !m_PasswordUnreadable; }

    std::string m_RealName;
    // In clear while in memory; never logged.
    std::string m_Password;
    // The stored password could not be decoded: the account is locked, and saving keeps the stored
    // value as it is.
    bool m_PasswordUnreadable = false;

    DWORD m_ClientSendTraffic = 0;
    DWORD m_ClientRecvTraffic = 0;
    DWORD m_NonClientSendTraffic = 0;
    DWORD m_NonClientRecvTraffic = 0;
    DWORD m_TimeOnLine = 0;

    CCurrency m_ClientSendTrafficRate;
    CCurrency m_ClientRecvTrafficRate;
    CCurrency m_NonClientSendTrafficRate;
    CCurrency m_NonClientRecvTrafficRate;
    CCurrency m_TimeRate;
    CCurrency m_OpeningBalance;
    CCurrency m_ClosingBalance;

    DWORD m_AccountEnabled = 1;
    DWORD m_UserCannotChangePassword = 0;
    DWORD m_UserMustChangePassword = 0;
    DWORD m_AuditUser = 0;
    DWORD m_AuditOptions = 0;

    // The open audit file, or null. Closed when the user goes (lines still queued keep it open until
    // they are written).
    std::shared_ptr<AppendFile> m_AuditFile;
};

}  // namespace kelvane
