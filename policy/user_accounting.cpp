// The accounting of a user: the charge formula that brings the closing balance up to date, and the
// audit file.

#include <chrono>
#include <cmath>
#include <cstdint>

#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "policy/group_member_database.h"
#include "policy/policy_texts.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = policy_texts;

namespace {

// Ten-thousandths of a MiB per byte (10000 / 1048576) and of an hour per second (10000 / 3600).
constexpr double kUnitsPerByte = 0.0095367431640625;
constexpr double kUnitsPerSecond = 2.7777777777777777;

// `rate` times `units` ten-thousandths of its unit. The units are kept in 64 bits: a 32-bit count
// turns more than about 773 million seconds on line into a credit.
CCurrency Charge(const CCurrency& rate, DWORD counter, double unitsPerCount) {
    const auto units = static_cast<std::int64_t>(std::trunc(counter * unitsPerCount));
    return rate * units / CCurrency::kScale;
}

}  // namespace

void CUser::UpdateBalance() {
    CCurrency charges;
    charges += Charge(m_ClientSendTrafficRate, m_ClientSendTraffic, kUnitsPerByte);
    charges += Charge(m_ClientRecvTrafficRate, m_ClientRecvTraffic, kUnitsPerByte);
    charges += Charge(m_NonClientSendTrafficRate, m_NonClientSendTraffic, kUnitsPerByte);
    charges += Charge(m_NonClientRecvTrafficRate, m_NonClientRecvTraffic, kUnitsPerByte);
    charges += Charge(m_TimeRate, m_TimeOnLine, kUnitsPerSecond);
    m_ClosingBalance = m_OpeningBalance - charges;
}

void CUser::ResetAccounting(const std::string& keyPath) {
    UpdateBalance();
    m_ClientSendTraffic = 0;
    m_ClientRecvTraffic = 0;
    m_NonClientSendTraffic = 0;
    m_NonClientRecvTraffic = 0;
    m_TimeOnLine = 0;
    m_OpeningBalance = m_ClosingBalance;
    UpdateBalance();
    SaveCounters(keyPath);
}

void CUser::OpenAuditLog() {
    // A new file object: lines queued for the old one keep it and land in the old day's file.
    m_AuditFile.reset();
    if (m_AuditUser == 0) {
        return;
    }
    try {
        const std::string folder =
            ConfigGetString(texts::kSettingsKey, texts::kAuditDirectoryValue, texts::kAuditDirectoryDefault);
        CreateLogFolder(folder);
        std::string path;
        FormatString(path, texts::kAuditFileName, folder.c_str(), GetName().c_str(),
                     LogFileDateText(std::chrono::system_clock::now()).c_str());
        m_AuditFile = AppendFile::Open(path);
    } catch (...) {
        m_AuditFile.reset();
    }
    if (m_AuditFile == nullptr) {
        m_AuditUser = 0;
    }
}

void CGroupMemberDatabase::OpenAuditLogs() {
    std::lock_guard lock(*this);
    for (const auto& [name, account] : GetElements()) {
        if (auto* user = dynamic_cast<CUser*>(account.get()); user != nullptr) {
            user->OpenAuditLog();
        }
    }
}

}  // namespace kelvane
