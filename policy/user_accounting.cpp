// The accounting of a user: the balance and the audit file. Only what the scheduler's roll-over and
// reset need so far; the accounting proper replaces this file.

#include "policy/user.h"

namespace kelvane {

void CUser::UpdateBalance() {
    m_ClosingBalance = m_OpeningBalance;
}

void CUser::OpenAuditLog() {
    // No audit file is opened before the accounting comes; the file that is open stays.
}

}  // namespace kelvane
