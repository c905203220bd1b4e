#include "admin/history_database.h"

namespace kelvane {

CHistoryDatabase theHistoryDatabase;

void CHistoryDatabase::PurgeOlderThanMaxDays() {
    // No table is kept yet, so there is nothing to purge.
}

}  // namespace kelvane
