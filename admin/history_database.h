#pragma once
// CHistoryDatabase: the table of ended sessions, theHistoryDatabase. So far only the purge that the
// scheduler's maintenance action calls.

namespace kelvane {

class CHistoryDatabase {
  public:
    // Deletes the records older than the table's number of days.
    void PurgeOlderThanMaxDays();
};

extern CHistoryDatabase theHistoryDatabase;

}  // namespace kelvane
