#pragma once
// The scheduler's work on the user accounts: the accounts export file.
//
// Threads: any thread; each takes the account database's lock for its walk.

#include <string>

#include "foundation/currency.h"

namespace kelvane {

class CGroupMemberDatabase;
class CUser;

// An amount as the export writes it: a dot and two decimals, no grouping ("12.50", "-0.05"); the
// ten-thousandths round half away from zero.
std::string FormatExportAmount(const CCurrency& amount);

// Writes the export of every user of `accounts` to `path` (created with mode 0600): with `append`
// the rows go to the end of what the file holds and the header is written only into an empty file;
// otherwise the file is emptied and starts with the header. `timeStamp` is the rows' first field.
// False when the file cannot be opened or written.
bool ExportAccounts(CGroupMemberDatabase& accounts, const std::string& path, bool append,
                    const std::string& timeStamp);

}  // namespace kelvane
