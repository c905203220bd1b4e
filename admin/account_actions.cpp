#include "admin/account_actions.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "admin/admin_texts.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "platform/private_file.h"
#include "policy/group_member_database.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = admin_texts;

std::string FormatExportAmount(const CCurrency& amount) {
    const std::int64_t count = amount.GetCount();
    const std::uint64_t magnitude =
        count < 0 ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
    // Hundredths, rounded half away from zero.
    const std::uint64_t cents = (magnitude + 50) / 100;
    char text[32];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%02" PRIu64, count < 0 && cents != 0 ? "-" : "",
                  cents / 100, cents % 100);
    return text;
}

bool ExportAccounts(CGroupMemberDatabase& accounts, const std::string& path, bool append,
                    const std::string& timeStamp) {
    std::unique_ptr<PrivateFile> file = PrivateFile::Open(path, append);
    if (!file) {
        return false;
    }
    if (!append || file->IsEmpty()) {
        if (!file->Write(texts::kExportHeader)) {
            return false;
        }
    }
    std::lock_guard lock(accounts);
    for (const auto& [name, account] : accounts.GetElements()) {
        auto* user = dynamic_cast<CUser*>(account.get());
        if (user == nullptr) {
            continue;  // groups have no accounting
        }
        // The closing balance as of now, not as of the last time someone read it.
        user->UpdateBalance();
        // A tab or line end in a name would shift the columns of every reader.
        std::string row;
        FormatString(row, texts::kExportRow, timeStamp.c_str(), EscapeLogField(user->GetName()).c_str(),
                     EscapeLogField(user->m_RealName).c_str(), user->m_ClientSendTraffic,
                     user->m_ClientRecvTraffic, user->m_NonClientSendTraffic, user->m_NonClientRecvTraffic,
                     user->m_TimeOnLine, FormatExportAmount(user->m_OpeningBalance).c_str(),
                     FormatExportAmount(user->m_ClosingBalance).c_str());
        if (!file->Write(row)) {
            return false;
        }
    }
    return true;
}

}  // namespace kelvane
