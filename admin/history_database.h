#pragma once
// CHistoryDatabase: the history table "history.dbf" in the folder Path, one row per finished
// session, with its production index on the tag "ID" (platform/dbase_table.h, dbase_index.h).
// theHistoryDatabase is the single process-wide object, built before main.
//
// Registry form below "HistoryDB": "Enabled", "MaxSize" (MiB), "MaxDays" (DWORDs), "Path" (string);
// LoadSettings makes an empty Path the program folder and writes every value back. Archive form:
// LastID, Enabled, MaxSize, MaxDays (32-bit each), Path; a load reads LastID and drops it, so that a
// stale copy from an administration client never rewinds the IDs.
//
// Lifecycle: settings loaded with the configuration; Open at the engine's start; rows added by the
// log writer (it is the writer's HistorySink): each row is written to the file at once and counted in
// the header at the end of the writer's pass (Flush), so that readers and a restart after a crash of
// the process find every whole row; the disk sync (fdatasync of table and index) waits for Sync,
// which the writer calls once a second and as it ends, and for Close; trimmed to about 80 % of
// MaxSize when the records pass it; purged of rows older than MaxDays by the scheduler; closed at
// process end. A table that cannot be opened, lacks a column or is no table keeps IsOpen 0 (with a
// diagnostic line), and every AddRecord then answers 0xFFFFFFFF.
//
// Threads: the log writer adds and flushes, the scheduler purges, administration threads change the
// settings; one mutex guards the whole object. Nothing throws out of it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/history_record.h"
#include "foundation/log_manager.h"
#include "foundation/object.h"
#include "platform/dbase_index.h"
#include "platform/dbase_table.h"
#include "platform/win_types.h"

namespace kelvane {

struct HistorySettings {
    DWORD m_Enabled = 1;
    DWORD m_MaxSize = 20;  // MiB
    DWORD m_MaxDays = 7;
    std::string m_Path;
};

class CHistoryDatabase : public CObject, public HistorySink {
    KELVANE_DECLARE_DYNCREATE(CHistoryDatabase)

  public:
    static constexpr DWORD kNotWritten = 0xFFFFFFFF;

    CHistoryDatabase() = default;
    ~CHistoryDatabase() override;

    // Throws CArchiveException when the archive fails.
    void Serialize(CArchive& ar) override;

    void LoadSettings(const std::string& key);
    void SaveSettings(const std::string& key);

    // Opens "<Path>/history.dbf", creating the folder and the table when missing. False when already
    // open or when the table cannot be used.
    bool Open();
    // Writes one row; its ID, or kNotWritten. Then trims the table when its records pass MaxSize.
    DWORD AddRecord(const HistoryRecord& record);
    // Counts the rows added since the last call in the table's header; nothing when none were added.
    void Flush() override;
    // Takes what was written since the last sync to the disk.
    void Sync() override;
    // Removes the rows at the front whose STARTTIME lies more than MaxDays days before now, up to the
    // first younger one.
    void PurgeOlderThanMaxDays();
    void Close();

    // The log writer's entry: a history record as it leaves the queue.
    void AddRecord(const CQueueItem& item) override;

    bool IsOpen() const;
    DWORD GetLastID() const;
    HistorySettings GetSettings() const;
    void SetSettings(const HistorySettings& settings);
    // How many of `count` records of `width` bytes the trim removes under a limit of `maxSizeMiB`: none
    // while count x width stays within the limit, else enough to come back to 80 % of it. In 64 bits.
    static std::uint32_t RecordsToTrim(std::uint32_t count, std::uint32_t width, DWORD maxSizeMiB);
    // The table's file in the folder `path`.
    static std::string TablePath(const std::string& path);

  private:
    bool OpenLocked();
    bool UseTable(std::unique_ptr<DbaseTable> table);
    void TrimToMaxSize();
    // Keeps the rows from `count` + 1 on and rebuilds the index.
    void RemoveFront(std::uint32_t count);
    bool RebuildIndex();
    void SyncLocked();
    std::string IndexPath() const;

    mutable std::mutex m_Mutex;
    DWORD m_LastID = 0;
    HistorySettings m_Settings;
    // The folder of the open table, which keeps its index there whatever Path says later.
    std::string m_OpenFolder;
    DWORD m_IsOpen = 0;
    DWORD m_RecordWidth = 0;
    std::unique_ptr<DbaseTable> m_Table;
    std::unique_ptr<DbaseIndex> m_Index;
    bool m_IndexStale = false;
    // Rows appended that the header does not count yet, and files written since the last sync.
    bool m_Uncounted = false;
    bool m_Unsynced = false;
    // The header's date, looked up at each sync rather than once per row.
    DbaseDate m_HeaderDate;
    // The table's field of each column, in the order of the columns.
    std::vector<int> m_Columns;
};

extern CHistoryDatabase theHistoryDatabase;

}  // namespace kelvane
