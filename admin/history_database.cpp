/*
 * Keeps a dBASE table of finished sessions together with an index from ID to record number.
 * Opening finds or creates the table, maps its columns by name and takes the last ID from the
 * index; after that each record is appended to both files and the table is trimmed from the front.
 * Work is put off in stages: AddRecord marks rows as uncounted, Flush writes the header and marks
 * the files as unsynced, and Sync takes them to the disk. The public methods that touch the
 * object's state lock the mutex, and the private helpers rely on it being held.
 */
#include "admin/history_database.h"

#include <chrono>
#include <span>

#include "admin/admin_texts.h"
#include "foundation/archive.h"
#include "foundation/diagnostics.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "foundation/settings_table.h"
#include "platform/append_file.h"
#include "platform/local_time.h"
#include "platform/program_folder.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CHistoryDatabase, CObject, 1)

CHistoryDatabase theHistoryDatabase;

namespace texts = admin_texts;

namespace {

using S = HistorySettings;

// Archive position 0 is LastID, which is no setting.
constexpr SettingRow<S> kSettingRows[] = {
    DwordSetting(texts::kHistoryEnabledValue, &S::m_Enabled, 1, 1),
    DwordSetting(texts::kHistoryMaxSizeValue, &S::m_MaxSize, 10, 2),
    DwordSetting(texts::kHistoryMaxDaysValue, &S::m_MaxDays, 7, 3),
    TextSetting(texts::kHistoryPathValue, &S::m_Path, "", 4),
};

constexpr std::uint64_t kMebibyte = 1048576;
constexpr std::int64_t kSecondsPerDay = 86400;

// The columns in the order in which a row is filled.
enum Column {
    // The order is shared with TableFields() and ColumnTexts(): place n must mean the same column
    // in all three. The file's own order may differ, which m_Columns bridges.
    kId,
    kCompName,
    kUserName,
    kKvUserName,
    kIpNumber,
    kAppName,
    kType,
    kDesc,
    kStartTime,
    kDuration,
    kBytesIn,
    kBytesOut,
    kColumnCount
};

// Serves both to create a new table and to look up the columns of an existing one. Ten digits are
// enough for any 32-bit number, as 4294967295 has ten.
const std::vector<DbaseField>& TableFields() {
    static const std::vector<DbaseField> fields = {
        {"ID", 'N', 10, 0},         {"COMPNAME", 'C', 20, 0},  {"USERNAME", 'C', 20, 0},
        {"KVUSERNAME", 'C', 20, 0}, {"IP_NUMBER", 'C', 15, 0}, {"APPNAME", 'C', 15, 0},
        {"TYPE", 'N', 2, 0},        {"DESC", 'C', 100, 0},     {"STARTTIME", 'N', 10, 0},
        {"DURATION", 'N', 10, 0},   {"BYTESIN", 'N', 10, 0},   {"BYTESOUT", 'N', 10, 0},
    };
    return fields;
}

DbaseDate Today() {
    const LocalTimeParts now = ToLocalTime(std::chrono::system_clock::now());
    return {now.year, now.month, now.day};
}

// Seconds since 1970 in UTC, not local time; the purge compares STARTTIME with it, so start times
// must use the same count.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The columns of `record` as texts, in Column order.
std::vector<std::string> ColumnTexts(DWORD id, const HistoryRecord& record) {
    return {std::to_string(id),
            EscapeLogField(record.m_ComputerName),
            EscapeLogField(record.m_ClientLoginName),
            EscapeLogField(record.m_GatewayUserName),
            EscapeLogField(record.m_ClientAddress),
            EscapeLogField(record.m_ApplicationName),
            std::to_string(record.m_Kind),
            EscapeLogField(record.m_Description),
            std::to_string(record.m_StartTime),
            std::to_string(record.m_Duration),
            std::to_string(record.m_BytesIn),
            std::to_string(record.m_BytesOut)};
}

// Answers 0 for an unreadable row, a field out of range or a text that is no number. To the purge
// such a start time looks like 1970.
std::uint32_t NumberOf(const std::optional<std::vector<std::string>>& values, int field) {
    if (!values || field < 0 || static_cast<std::size_t>(field) >= values->size()) {
        return 0;
    }
    return static_cast<std::uint32_t>(ParseDbaseNumber((*values)[field]).value_or(0));
}

void ReportNotOpened(const std::string& path, const std::string& problem) {
    std::string line;
    FormatString(line, texts::kHistoryNotOpened, path.c_str(), problem.c_str());
    ReportDiagnostic(line);
}

}  // namespace

// Close syncs what is still pending and does no harm when the table was never opened.
CHistoryDatabase::~CHistoryDatabase() {
    Close();
}

std::string CHistoryDatabase::TablePath(const std::string& path) {
    return path + "/" + texts::kHistoryFileName;
}

std::string CHistoryDatabase::IndexPath() const {
    // Beside the open table: a Path changed since the open counts only from the next start.
    return m_OpenFolder + "/" + texts::kHistoryIndexFileName;
}

void CHistoryDatabase::Serialize(CArchive& ar) {
    std::lock_guard lock(m_Mutex);
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_LastID);
    } else {
        // Read to move past position 0, so that the settings that follow are taken from the right
        // place.
        ar.ReadDWORD();
    }
    SerializeSettings(ar, m_Settings, std::span<const SettingRow<S>>(kSettingRows), 1);
}

void CHistoryDatabase::LoadSettings(const std::string& key) {
    {
        std::lock_guard lock(m_Mutex);
        // The qualifier is needed because the member of the same name hides the free function.
        kelvane::LoadSettings(key.c_str(), m_Settings, std::span<const SettingRow<S>>(kSettingRows));
        if (m_Settings.m_Path.empty()) {
            m_Settings.m_Path = ProgramFolder();
        }
    }
    // Called after the block has released the mutex: SaveSettings locks it again through
    // GetSettings, and a std::mutex locked twice by one thread would deadlock.
    SaveSettings(key);
}

void CHistoryDatabase::SaveSettings(const std::string& key) {
    // Written from a copy, with the mutex released: the configuration's save calls this inside its
    // registry transaction, so the mutex must never be held while the registry's writer lock is
    // taken.
    const HistorySettings settings = GetSettings();
    kelvane::SaveSettings(key.c_str(), settings, std::span<const SettingRow<S>>(kSettingRows));
}

HistorySettings CHistoryDatabase::GetSettings() const {
    std::lock_guard lock(m_Mutex);
    return m_Settings;
}

void CHistoryDatabase::SetSettings(const HistorySettings& settings) {
    std::lock_guard lock(m_Mutex);
    // Enabled and MaxSize count from the next AddRecord and MaxDays from the next purge, while an
    // open table stays in the folder it was opened in.
    m_Settings = settings;
}

bool CHistoryDatabase::IsOpen() const {
    std::lock_guard lock(m_Mutex);
    return m_IsOpen != 0;
}

DWORD CHistoryDatabase::GetLastID() const {
    std::lock_guard lock(m_Mutex);
    return m_LastID;
}

bool CHistoryDatabase::Open() {
    std::lock_guard lock(m_Mutex);
    return OpenLocked();
}

// Needs the mutex held. A second open answers false and leaves the open table as it is.
bool CHistoryDatabase::OpenLocked() {
    if (m_IsOpen != 0) {
        return false;
    }
    // Settings never loaded: the program folder, as a load would make it, never the root.
    if (m_Settings.m_Path.empty()) {
        m_Settings.m_Path = ProgramFolder();
    }
    m_OpenFolder = m_Settings.m_Path;
    CreateLogFolder(m_OpenFolder);
    const std::string path = TablePath(m_OpenFolder);
    bool missing = false;
    std::string problem;
    std::unique_ptr<DbaseTable> table = DbaseTable::Open(path, missing, problem);
    if (table == nullptr && missing) {
        // Tried only for a table reported missing; one that exists but cannot be used is left
        // untouched and reported.
        table = DbaseTable::Create(path, TableFields(), Today());
        problem = "it cannot be created";
    }
    if (table == nullptr) {
        ReportNotOpened(path, problem);
        return false;
    }
    return UseTable(std::move(table));
}

// Finds the columns by name, so a table with another field order or with extra fields is accepted.
// A missing column ends the method before any member is changed.
bool CHistoryDatabase::UseTable(std::unique_ptr<DbaseTable> table) {
    std::vector<int> columns;
    for (const DbaseField& field : TableFields()) {
        const int index = table->FieldIndex(field.name);
        if (index < 0) {
            std::string problem;
            FormatString(problem, texts::kHistoryColumnMissing, field.name.c_str());
            ReportNotOpened(TablePath(m_OpenFolder), problem);
            return false;
        }
        columns.push_back(index);
    }
    // The table and its columns must be in place before the index is opened, since RebuildIndex
    // reads the rows through both.
    m_Table = std::move(table);
    m_Columns = std::move(columns);
    m_Index = DbaseIndex::Open(IndexPath(), texts::kHistoryTag, m_Table->RecordCount());
    if (m_Index == nullptr && !RebuildIndex()) {
        ReportNotOpened(IndexPath(), "the index cannot be written");
        // Dropped again so that no table is held while m_IsOpen is 0.
        m_Table.reset();
        return false;
    }
    // The last entry carries the IDs on: after 57 the next row gets 58, and an empty table starts
    // with 1. This needs the entries in rising order of their keys.
    m_LastID = m_Index->Entries().empty() ? 0 : m_Index->Entries().back().key;
    m_HeaderDate = Today();
    m_RecordWidth = m_Table->RecordLength();
    m_IsOpen = 1;
    return true;
}

bool CHistoryDatabase::RebuildIndex() {
    std::vector<DbaseIndex::Entry> entries;
    entries.reserve(m_Table->RecordCount());
    // Record numbers start at 1, so the loop includes the count itself.
    for (std::uint32_t number = 1; number <= m_Table->RecordCount(); ++number) {
        entries.push_back({NumberOf(m_Table->Read(number), m_Columns[kId]), number});
    }
    m_Index = DbaseIndex::Rebuild(IndexPath(), texts::kHistoryTag, std::move(entries));
    // A failed rebuild leaves no index but marks it stale, so later calls know they have to try
    // again.
    m_IndexStale = m_Index == nullptr;
    return m_Index != nullptr;
}

// Queue items of other kinds are passed over, and the ID of the new row is not handed back here.
void CHistoryDatabase::AddRecord(const CQueueItem& item) {
    if (const auto* record = dynamic_cast<const HistoryRecord*>(&item)) {
        AddRecord(*record);
    }
}

DWORD CHistoryDatabase::AddRecord(const HistoryRecord& record) {
    std::lock_guard lock(m_Mutex);
    if (m_IsOpen == 0 || m_Settings.m_Enabled == 0) {
        return kNotWritten;
    }
    // Counted up before the append, so a failed one uses up its number: if 42 fails, the next row
    // gets 43.
    ++m_LastID;
    const std::vector<std::string> columns = ColumnTexts(m_LastID, record);
    // Sized by the table's own fields; those not known here stay empty.
    std::vector<std::string> values(m_Table->Fields().size());
    for (int column = 0; column < kColumnCount; ++column) {
        values[m_Columns[column]] = columns[column];
    }
    DWORD result = kNotWritten;
    if (m_Table->Append(values)) {
        result = m_LastID;
        m_Uncounted = true;
        // A failed index entry does not undo the row. It is already in the table, and the next
        // Flush rebuilds the index from there.
        if (m_Index == nullptr || !m_Index->Append({m_LastID, m_Table->RecordCount()})) {
            m_IndexStale = true;
        }
    }
    TrimToMaxSize();
    return result;
}

// Example: 1025 records of 1024 bytes use 1049600 bytes, over the 1048576 of 1 MiB. Four fifths of
// the limit are 838860, the excess is 210740, and divided by 1024 that gives 205 records to
// remove, leaving 820. A limit of 0 removes all records.
std::uint32_t CHistoryDatabase::RecordsToTrim(std::uint32_t count, std::uint32_t width, DWORD maxSizeMiB) {
    const std::uint64_t limit = std::uint64_t{maxSizeMiB} * kMebibyte;
    const std::uint64_t used = std::uint64_t{count} * width;
    if (used <= limit || width == 0) {
        return 0;
    }
    // Back to about 80 % of the limit, so that the trim does not run on every append.
    return static_cast<std::uint32_t>((used - limit * 4 / 5) / width);
}

void CHistoryDatabase::TrimToMaxSize() {
    RemoveFront(RecordsToTrim(m_Table->RecordCount(), m_RecordWidth, m_Settings.m_MaxSize));
}

void CHistoryDatabase::RemoveFront(std::uint32_t count) {
    // KeepFrom takes the first record to keep, so removing 205 means 206. If it fails, the index
    // stays as it was.
    if (count == 0 || !m_Table->KeepFrom(count + 1, Today())) {
        return;
    }
    // An index with gaps cannot give the new entries, so they are read from the rows.
    if (m_Index == nullptr || m_IndexStale) {
        RebuildIndex();
        return;
    }
    // The kept rows keep their IDs and move up by `count`, so their entries follow from the index
    // already held; reading every kept row back took one read per row at each trim.
    std::vector<DbaseIndex::Entry> kept;
    kept.reserve(m_Table->RecordCount());
    for (const DbaseIndex::Entry& entry : m_Index->Entries()) {
        // With 3 rows removed, the entry for ID 8 at record 5 becomes ID 8 at record 2.
        if (entry.record > count) {
            kept.push_back({entry.key, entry.record - count});
        }
    }
    m_Index = DbaseIndex::Rebuild(IndexPath(), texts::kHistoryTag, std::move(kept));
    m_IndexStale = m_Index == nullptr;
}

void CHistoryDatabase::Flush() {
    std::lock_guard lock(m_Mutex);
    if (m_IsOpen == 0 || !m_Uncounted) {
        return;
    }
    // The rows are in the file already; counting them costs one write of the header, while a sync per
    // pass cost a disk flush for every finished session.
    m_Table->WriteHeader(m_HeaderDate);
    m_Uncounted = false;
    // Sync does nothing until this is set.
    m_Unsynced = true;
    // Rebuilt here rather than in AddRecord, so that several failed entries in one pass cost one
    // rebuild.
    if (m_IndexStale) {
        RebuildIndex();
    }
}

void CHistoryDatabase::Sync() {
    std::lock_guard lock(m_Mutex);
    if (m_IsOpen != 0 && m_Unsynced) {
        SyncLocked();
    }
}

// Needs the mutex held and the table open; shared by Sync and Close. The table goes first, as the
// index can be rebuilt from it but not the other way round.
void CHistoryDatabase::SyncLocked() {
    // The header is written again with today's date and whatever the last pass counted.
    m_HeaderDate = Today();
    m_Table->Flush(m_HeaderDate);
    if (m_Index != nullptr) {
        m_Index->Sync();
    }
    m_Uncounted = false;
    m_Unsynced = false;
}

void CHistoryDatabase::PurgeOlderThanMaxDays() {
    std::lock_guard lock(m_Mutex);
    if (m_IsOpen == 0) {
        return;
    }
    // The walk below needs an index. A missing one is marked stale too, so past this check m_Index
    // is set.
    if (m_IndexStale && !RebuildIndex()) {
        return;
    }
    // Worked out in 64 bits: 7 days are 604800 seconds, and a very large MaxDays gives a negative
    // cutoff, which removes nothing instead of wrapping round.
    const std::int64_t cutoff = NowSeconds() - std::int64_t{m_Settings.m_MaxDays} * kSecondsPerDay;
    std::uint32_t count = 0;
    for (const DbaseIndex::Entry& entry : m_Index->Entries()) {
        // Stops at the first row young enough, because rows can be removed only from the front.
        // Counting entries stands for counting records as long as the index runs in record order,
        // which the rising IDs of appended rows give.
        if (std::int64_t{NumberOf(m_Table->Read(entry.record), m_Columns[kStartTime])} >= cutoff) {
            break;
        }
        ++count;
    }
    RemoveFront(count);
}

// Syncs before the files are let go, since SyncLocked needs both. The settings and the last ID
// remain readable, and Open can be called again.
void CHistoryDatabase::Close() {
    std::lock_guard lock(m_Mutex);
    if (m_IsOpen != 0) {
        SyncLocked();
    }
    m_Index.reset();
    m_Table.reset();
    m_IsOpen = 0;
}

}  // namespace kelvane
