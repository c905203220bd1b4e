// The history table: its bytes and what two real dBASE readers make of them, the column mapping,
// the IDs across a reopen, the trim to 80 % and the purge from the front, tables that are not ours,
// the settings and the archive form, and a writer killed mid-write.

#include "admin/history_database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "foundation/log_manager.h"
#include "platform/dbase_index.h"
#include "platform/program_folder.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {
namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t NowSeconds() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A fixed record whose values tests can predict byte for byte. BytesIn is above the signed 32-bit
// maximum and fills its ten-digit column exactly. The default start time is long past the seven
// days of MaxDays, so tests that purge and expect rows to stay must pass a current time.
HistoryRecord Record(std::uint32_t startTime = 1'700'000'000) {
    HistoryRecord record;
    record.m_ComputerName = "desk-7";
    record.m_ClientLoginName = "alice";
    record.m_GatewayUserName = "Alice";
    record.m_ClientAddress = "192.168.0.17";
    record.m_ApplicationName = "curl";
    record.m_Kind = 5;
    record.m_Description = "GET http://example.test/";
    record.m_StartTime = startTime;
    record.m_Duration = 3;
    record.m_BytesIn = 4'000'000'000;
    record.m_BytesOut = 77;
    return record;
}

// What python3-dbfread and dbview read of `path` (tests/support/dbase_readers.py), as JSON text.
std::string Readers(const std::string& path) {
    const std::optional<std::string> output =
        CommandOutput(std::string("/usr/bin/python3 ") + KELVANE_DBASE_READERS + " " + path + " 2>&1");
    EXPECT_TRUE(output.has_value()) << "the readers failed on " << path;
    return output.value_or("");
}

class HistoryDatabaseTest : public ::testing::Test {
  protected:
    // The settings are, in order, Enabled, MaxSize in MiB, MaxDays and Path. The table is not
    // opened here, so each test decides when, and may change the settings before it.
    HistoryDatabaseTest() {
        ConfigSetRootNames("Varn Software", "Kelvane");
        m_Table.SetSettings({1, 20, 7, m_Registry.Folder().Path() + "/history"});
        SetDiagnosticSink([this](const std::string& line) { m_Diagnostics.push_back(line); });
    }
    // The sink captured this fixture, so it is replaced before m_Diagnostics goes away.
    ~HistoryDatabaseTest() override { SetDiagnosticSink({}); }

    std::string TablePath() const {
        return CHistoryDatabase::TablePath(m_Registry.Folder().Path() + "/history");
    }
    void Add(int count, std::uint32_t startTime = 1'700'000'000) {
        for (int i = 0; i < count; ++i) {
            m_Table.AddRecord(Record(startTime));
        }
        // Count() reads the record count in the file's header, which covers appended rows only
        // once they are flushed.
        m_Table.Flush();
    }
    // Opens the table a second time, beside m_Table, and returns the first column (ID) of row
    // `number`, counted from 1. The result is empty when the table does not open or has no such
    // row. Because an open cuts rows that are not yet counted, call it only when the writer has
    // flushed or stopped.
    std::string IdAt(std::uint32_t number) {
        bool missing = false;
        std::string problem;
        auto table = DbaseTable::Open(TablePath(), missing, problem);
        return table ? table->Read(number).value_or(std::vector<std::string>{""})[0] : "";
    }
    // The index file holds one entry per row, the row's ID for that row's number.
    void ExpectIndexMatchesTable() {
        const std::uint32_t count = Count();
        auto index = DbaseIndex::Open(m_Registry.Folder().Path() + "/history/history.kix", "ID", count);
        ASSERT_NE(index, nullptr) << "no index of " << count << " rows";
        for (std::uint32_t number = 1; number <= count; ++number) {
            // Rows count from 1 and entries from 0. After 863 rows are trimmed from the front, for
            // example, the first entry must be ID 864 for row 1, so an index that kept its old row
            // numbers fails here.
            const DbaseIndex::Entry expected{static_cast<std::uint32_t>(std::stoul(IdAt(number))), number};
            ASSERT_EQ(index->Entries()[number - 1], expected) << "row " << number;
        }
    }
    // The header's record count, read without opening the table (an open cuts what a running writer
    // has appended but not yet counted).
    std::uint32_t Count() {
        // A missing file reads as an empty string, whose header does not parse, so it counts as 0
        // rows.
        const std::string bytes = FileBytes(TablePath());
        std::string problem;
        const std::optional<DbaseHeader> header = ParseDbaseHeader(bytes, problem);
        return header ? header->recordCount : 0;
    }

    TempRegistry m_Registry;
    CHistoryDatabase m_Table;
    std::vector<std::string> m_Diagnostics;
};

// One 32-byte dBASE field descriptor: the name padded with NULs from byte 0, the type letter at
// byte 11 and the width at byte 16. The decimal count at byte 17 stays 0, since the numeric
// columns hold whole numbers.
std::string Descriptor(const char* name, char type, int width) {
    std::string out(32, '\0');
    out.replace(0, std::string(name).size(), name);
    out[11] = type;
    out[16] = static_cast<char>(width);
    return out;
}

TEST_F(HistoryDatabaseTest, ANewTableHasTheDbaseThreeHeaderAndTwelveColumns) {
    ASSERT_TRUE(m_Table.Open());
    EXPECT_TRUE(m_Table.IsOpen());
    const std::string bytes = FileBytes(TablePath());
    // 32 bytes of header, 12 descriptors of 32 bytes (384), the 0x0D that ends them, and the 0x1A
    // that ends the file: 32 + 384 + 1 + 1 = 418.
    ASSERT_EQ(bytes.size(), 418u);
    EXPECT_EQ(bytes[0], 0x03);
    // Little-endian: a four-byte record count, then two bytes each for header length (0x01A1 =
    // 417, without the end mark) and record length (0x00F3 = 243, the column widths' sum of 242
    // plus the deletion flag). Bytes 1 to 3 hold the date of the last update and are left out
    // because they change from day to day.
    EXPECT_EQ(bytes.substr(4, 8), std::string("\0\0\0\0\xA1\x01\xF3\x00", 8)) << "0 records, 417, 243";
    EXPECT_EQ(bytes.substr(12, 20), std::string(20, '\0')) << "no index flagged";
    const std::string descriptors = Descriptor("ID", 'N', 10) + Descriptor("COMPNAME", 'C', 20) +
                                    Descriptor("USERNAME", 'C', 20) + Descriptor("KVUSERNAME", 'C', 20) +
                                    Descriptor("IP_NUMBER", 'C', 15) + Descriptor("APPNAME", 'C', 15) +
                                    Descriptor("TYPE", 'N', 2) + Descriptor("DESC", 'C', 100) +
                                    Descriptor("STARTTIME", 'N', 10) + Descriptor("DURATION", 'N', 10) +
                                    Descriptor("BYTESIN", 'N', 10) + Descriptor("BYTESOUT", 'N', 10);
    EXPECT_EQ(bytes.substr(32, 384), descriptors);
    EXPECT_EQ(bytes.substr(416), "\x0D\x1A");
    struct stat status {};
    ASSERT_EQ(::stat(TablePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(HistoryDatabaseTest, ARowMapsEveryColumnAndTheReadersSeeIt) {
    ASSERT_TRUE(m_Table.Open());
    HistoryRecord record = Record();
    // Control bytes are escaped; a text longer than its field is cut there, never into the next.
    record.m_ComputerName = "a\tb\r\nc";
    // 102 characters for a column of 100: the 99 d's and the X fit, Y and Z are dropped.
    record.m_Description = std::string(99, 'd') + "XYZ";
    EXPECT_EQ(m_Table.AddRecord(record), 1u);
    m_Table.Flush();
    const std::string bytes = FileBytes(TablePath());
    ASSERT_EQ(bytes.size(), 417u + 243 + 1);
    // The row starts with the deletion flag (a space), then the ID right-aligned in 10 characters,
    // then the computer name left-aligned in 20. Escaping turns the name's 6 characters into 9, so
    // 11 spaces of padding follow: 1 + 10 + 20 = 31 bytes.
    EXPECT_EQ(bytes.substr(417, 31), "          1a\\tb\\r\\nc           ");
    EXPECT_EQ(bytes.back(), '\x1A');
    // The table holds one backslash per escape; JSON doubles it and the C++ literal doubles it
    // again, hence four here. The first reader returns numbers for the N columns, while dbview
    // returns text for each column.
    EXPECT_EQ(
        Readers(TablePath()),
        "{\"fields\": [[\"ID\", \"N\", 10, 0], [\"COMPNAME\", \"C\", 20, 0], [\"USERNAME\", \"C\", 20, 0], "
        "[\"KVUSERNAME\", \"C\", 20, 0], [\"IP_NUMBER\", \"C\", 15, 0], [\"APPNAME\", \"C\", 15, 0], "
        "[\"TYPE\", \"N\", 2, 0], [\"DESC\", \"C\", 100, 0], [\"STARTTIME\", \"N\", 10, 0], "
        "[\"DURATION\", \"N\", 10, 0], [\"BYTESIN\", \"N\", 10, 0], [\"BYTESOUT\", \"N\", 10, 0]], "
        "\"records\": [[1, \"a\\\\tb\\\\r\\\\nc\", \"alice\", \"Alice\", \"192.168.0.17\", \"curl\", 5, \"" +
            std::string(99, 'd') +
            "X\", 1700000000, 3, 4000000000, 77]], \"dbview_records\": 1, \"dbview_first\": [\"1\", "
            "\"a\\\\tb\\\\r\\\\nc\", \"alice\", \"Alice\", \"192.168.0.17\", \"curl\", \"5\", \"" +
            std::string(99, 'd') + "X\", \"1700000000\", \"3\", \"4000000000\", \"77\", \"\"]}\n");
}

TEST_F(HistoryDatabaseTest, NothingIsWrittenWhenClosedOrDisabled) {
    EXPECT_EQ(m_Table.AddRecord(Record()), CHistoryDatabase::kNotWritten);
    ASSERT_TRUE(m_Table.Open());
    EXPECT_FALSE(m_Table.Open()) << "already open";
    // Enabled becomes 0 while the table stays open, so the refusal below comes from the setting
    // and not from a closed table.
    m_Table.SetSettings({0, 20, 7, m_Registry.Folder().Path() + "/history"});
    EXPECT_EQ(m_Table.AddRecord(Record()), CHistoryDatabase::kNotWritten);
    m_Table.Flush();
    EXPECT_EQ(Count(), 0u);
}

TEST_F(HistoryDatabaseTest, AReopenedTableContinuesItsIds) {
    ASSERT_TRUE(m_Table.Open());
    Add(3);
    // Closed before a second object opens the same files, so that two writers never share the
    // table.
    m_Table.Close();
    EXPECT_FALSE(m_Table.IsOpen());
    // Also when the index went missing: it is rebuilt from the table.
    ::unlink((m_Registry.Folder().Path() + "/history/history.kix").c_str());
    CHistoryDatabase again;
    again.SetSettings(m_Table.GetSettings());
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.GetLastID(), 3u);
    EXPECT_EQ(again.AddRecord(Record()), 4u);
}

TEST_F(HistoryDatabaseTest, TheTrimComesBackToEightyPercentInSixtyFourBits) {
    // The size is count times record length, without the header: 4315 * 243 = 1,048,545 is within
    // 1 MiB (1,048,576), while 4316 * 243 = 1,048,788 is over it. The excess is then measured from
    // 80 % of the limit: (1,048,788 - 838,860) / 243 gives 863 whole records. With MaxSize 0 the
    // target is 0 bytes, so each record goes.
    const struct {
        std::uint32_t count;
        DWORD maxSize;
        std::uint32_t removed;
    } cases[] = {
        {4315, 1, 0},
        {4316, 1, 863},
        {1, 0, 1},
        {10, 0, 10},
        // 17.7 million records of 243 bytes pass 4 GiB, and MaxSize 4096 is 4 GiB: both overflow 32 bits.
        {17'700'000, 4096, 3'560'189},
        {17'700'000, 5000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHistoryDatabase::RecordsToTrim(c.count, 243, c.maxSize), c.removed)
            << c.count << " records, MaxSize " << c.maxSize;
    }
}

TEST_F(HistoryDatabaseTest, MaxSizeOneKeeps3453Of4316AndTheReadersStillReadThem) {
    m_Table.SetSettings({1, 1, 7, m_Registry.Folder().Path() + "/history"});
    ASSERT_TRUE(m_Table.Open());
    // The largest count that still fits in 1 MiB; the next record sets off the trim.
    Add(4315);
    EXPECT_EQ(Count(), 4315u);
    Add(1);
    EXPECT_EQ(Count(), 3453u);
    // IDs stay with their rows when the front is cut: 863 rows went, so row 1 holds ID 864 and row
    // 3453 holds 4316.
    EXPECT_EQ(IdAt(1), "864");
    EXPECT_EQ(IdAt(3453), "4316");
    ExpectIndexMatchesTable();
    const std::string seen = Readers(TablePath());
    EXPECT_NE(seen.find("\"dbview_records\": 3453"), std::string::npos) << seen.substr(seen.size() - 200);
    // Numbering goes on from the last ID, not from the row count, so a trim does not cause an ID
    // to be given twice.
    EXPECT_EQ(m_Table.AddRecord(Record()), 4317u);
    // MaxSize 0 empties the table at every append.
    m_Table.SetSettings({1, 0, 7, m_Registry.Folder().Path() + "/history"});
    Add(1);
    EXPECT_EQ(Count(), 0u);
    m_Table.Close();
    CHistoryDatabase again;
    again.SetSettings(m_Table.GetSettings());
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.GetLastID(), 0u) << "an empty table starts its IDs again";
}

TEST_F(HistoryDatabaseTest, ThePurgeTakesOnlyTheOldRowsAtTheFront) {
    ASSERT_TRUE(m_Table.Open());
    m_Table.PurgeOlderThanMaxDays();
    EXPECT_EQ(Count(), 0u) << "an empty table stays empty";
    const std::uint32_t now = NowSeconds();
    // One day beyond the MaxDays of 7.
    const std::uint32_t old = now - 8 * 86400;
    // The purge walks from the front and stops at the first row young enough to keep. IDs 1 to 3
    // go; ID 4, a day old, stops it, so ID 5 stays although it is old, and IDs 4, 5 and 6 remain.
    for (const std::uint32_t start : {old, old, old, now - 86400, old, now}) {
        m_Table.AddRecord(Record(start));
    }
    m_Table.Flush();
    m_Table.PurgeOlderThanMaxDays();
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(IdAt(1), "4");
    ExpectIndexMatchesTable();
    m_Table.PurgeOlderThanMaxDays();
    EXPECT_EQ(Count(), 3u) << "the old row behind a younger one stays";
    // The last ID was 6 and the purge did not change it, although only three rows are left.
    EXPECT_EQ(m_Table.AddRecord(Record()), 7u);
}

TEST_F(HistoryDatabaseTest, APurgeAfterPathChangedRebuildsTheIndexBesideTheOpenTable) {
    ASSERT_TRUE(m_Table.Open());
    const std::string folder = m_Registry.Folder().Path() + "/history";
    const std::string elsewhere = m_Registry.Folder().Path() + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::uint32_t old = NowSeconds() - 8 * 86400;
    for (const std::uint32_t start : {old, old, NowSeconds()}) {
        m_Table.AddRecord(Record(start));
    }
    m_Table.Flush();
    // The path changes while the table is open. The open files stay in the first folder, so the
    // purge has to rewrite the table and rebuild its index there rather than derive the place from
    // the current settings.
    m_Table.SetSettings({1, 20, 7, elsewhere});
    m_Table.PurgeOlderThanMaxDays();
    EXPECT_EQ(Count(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the new Path counts from the next start";
    EXPECT_TRUE(std::filesystem::exists(folder + "/history.kix"));
}

TEST_F(HistoryDatabaseTest, ATableThatIsNotOursStaysClosedAndUntouched) {
    const std::string folder = m_Registry.Folder().Path() + "/history";
    ::mkdir(folder.c_str(), 0750);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no table", "just some text, not a table at all, long enough to be a header perhaps......"},
        {"a column missing",
         [] {
             // A well-formed but foreign table: version byte 3, no records, a header length of 65
             // (32 + one descriptor of 32 + the end byte) and a record length of 11 (deletion flag
             // + ID of 10). It is turned down for its columns, not for a broken header.
             std::string header(32, '\0');
             header[0] = 3;
             header[8] = 65;
             header[10] = 11;
             return header + Descriptor("ID", 'N', 10) + "\x0D\x1A";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before Open reads it.
        std::ofstream(TablePath(), std::ios::binary) << c.bytes;
        m_Diagnostics.clear();
        CHistoryDatabase table;
        table.SetSettings(m_Table.GetSettings());
        EXPECT_FALSE(table.Open());
        EXPECT_FALSE(table.IsOpen());
        EXPECT_EQ(table.AddRecord(Record()), CHistoryDatabase::kNotWritten);
        table.Flush();
        table.PurgeOlderThanMaxDays();
        // Compared after the append, flush and purge as well, so none of them may write to a table
        // that was refused.
        EXPECT_EQ(FileBytes(TablePath()), c.bytes);
        // One line per failed Open; the calls made on the closed table add none.
        ASSERT_EQ(m_Diagnostics.size(), 1u);
        EXPECT_NE(m_Diagnostics[0].find("history.dbf cannot be used"), std::string::npos) << m_Diagnostics[0];
    }
}

TEST_F(HistoryDatabaseTest, SettingsLoadWithTheirDefaultsAndAnEmptyPathBecomesTheProgramFolder) {
    CHistoryDatabase fresh;
    // The constructor's MaxSize is 20, but a load without a stored value gives 10, so the two
    // defaults must not be merged.
    EXPECT_EQ(fresh.GetSettings().m_MaxSize, 20u) << "at construction";
    fresh.LoadSettings("HistoryDB");
    const HistorySettings loaded = fresh.GetSettings();
    EXPECT_EQ(loaded.m_Enabled, 1u);
    EXPECT_EQ(loaded.m_MaxSize, 10u);
    EXPECT_EQ(loaded.m_MaxDays, 7u);
    EXPECT_EQ(loaded.m_Path, ProgramFolder());
    // The fallbacks here (empty text, and 0 below) differ from the expected values, which shows
    // that the load stored its defaults in the registry.
    EXPECT_EQ(ConfigGetString("HistoryDB", "Path", ""), ProgramFolder()) << "written back";
    EXPECT_EQ(ConfigGetDWORD("HistoryDB", "MaxSize", 0), 10u);

    ConfigSetDWORD("HistoryDB", "MaxDays", 30);
    ConfigSetString("HistoryDB", "Path", "/srv/history");
    fresh.LoadSettings("HistoryDB");
    EXPECT_EQ(fresh.GetSettings().m_MaxDays, 30u);
    EXPECT_EQ(fresh.GetSettings().m_Path, "/srv/history");
}

TEST_F(HistoryDatabaseTest, TheArchiveFormCarriesLastIdButALoadDropsIt) {
    ASSERT_TRUE(m_Table.Open());
    Add(2);
    m_Table.SetSettings({0, 5, 9, "/p"});
    CArchive out;
    m_Table.Serialize(out);
    // Four little-endian DWORDs, namely last ID 2, Enabled 0, MaxSize 5 and MaxDays 9, then the
    // path as a length byte of 2 and its characters.
    const std::vector<BYTE> expected = {2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 2, '/', 'p'};
    EXPECT_EQ(out.GetBuffer(), expected);

    const std::vector<BYTE> stale = {1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 3, 0, 0, 0, 2, '/', 'q'};
    CArchive in(stale);
    m_Table.Serialize(in);
    // The archive said 1, but the open table has already given out ID 2. Taking the archived value
    // would give the next row an ID that is in use.
    EXPECT_EQ(m_Table.GetLastID(), 2u);
    EXPECT_EQ(m_Table.GetSettings().m_MaxSize, 6u);
    EXPECT_EQ(m_Table.GetSettings().m_Path, "/q");
}

TEST_F(HistoryDatabaseTest, AWriterKilledMidWriteLeavesATableTheReadersOpen) {
    // Killed at chosen moments after it starts: each time the table opens and reads as a whole.
    for (const int afterMs : {0, 1, 2, 4, 1, 2, 7, 23, 61, 150}) {
        SCOPED_TRACE(afterMs);
        // The short delays start from an empty folder, so the kill can land while the table is
        // being created. The longer ones go on with the table that the previous round left behind.
        if (afterMs < 5) {
            // Early kills meet the table while it is being made.
            std::filesystem::remove_all(m_Registry.Folder().Path() + "/history");
        }
        // m_Table is not opened in this test, so the child inherits no open table from the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CHistoryDatabase writer;
            writer.SetSettings(m_Table.GetSettings());
            writer.Open();
            // The loop has no exit: SIGKILL ends the child, which therefore never returns into the
            // test framework or runs the fixture's destructors on the parent's folder.
            for (int i = 0;; ++i) {
                writer.AddRecord(Record());
                // Flushes at i = 0, 5, 10 and so on, which leaves up to four appended rows waiting
                // between flushes for a kill to catch.
                if (i % 5 == 0) {
                    writer.Flush();
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that the writer is gone before the table is opened
        // again.
        int status = 0;
        ::waitpid(child, &status, 0);
        CHistoryDatabase reader;
        reader.SetSettings(m_Table.GetSettings());
        // Has to succeed whatever the kill left: no table yet, one half made, or rows appended but
        // not counted.
        ASSERT_TRUE(reader.Open());
        const DWORD last = reader.GetLastID();
        reader.Close();
        const std::string seen = Readers(TablePath());
        EXPECT_NE(seen.find("\"dbview_records\": " + std::to_string(Count())), std::string::npos);
        // The last ID that Open found must be that of the last counted row. When the kill came
        // before the first counted row, there is no row to read and IdAt gives an empty string.
        EXPECT_EQ(IdAt(Count()), Count() == 0 ? "" : std::to_string(last));
    }
}

TEST_F(HistoryDatabaseTest, TheLogWriterThePurgeAndSettingsChangesMeetUnderOneLock) {
    ASSERT_TRUE(m_Table.Open());
    CLogManager writer;
    writer.SetHistorySink(&m_Table);
    ASSERT_TRUE(writer.CreateThread());
    // The queue drops what is posted until the writer takes it.
    for (int attempt = 0; attempt < 1000 && m_Table.GetLastID() == 0; ++attempt) {
        // Current start times keep these rows out of the purge's reach, which the checks at the
        // end rely on.
        theLogQueue.Post(std::make_shared<HistoryRecord>(Record(NowSeconds())));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(m_Table.GetLastID(), 0u);
    std::atomic<bool> done{false};
    // Runs purge, settings read and write, and serialization against the log writer's appends.
    // MaxDays flips between 7 and 8, so the settings change each round while records made just now
    // never fall due.
    std::thread administrator([&] {
        while (!done) {
            m_Table.PurgeOlderThanMaxDays();
            HistorySettings settings = m_Table.GetSettings();
            settings.m_MaxDays = settings.m_MaxDays == 7 ? 8 : 7;
            m_Table.SetSettings(settings);
            CArchive ar;
            m_Table.Serialize(ar);
        }
    });
    for (int i = 0; i < 300; ++i) {
        theLogQueue.Post(std::make_shared<HistoryRecord>(Record(NowSeconds())));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for two things: the writer has taken all 300 records plus at least one from the
    // warm-up (301), and the header counts as many rows as IDs given out, which means that the
    // last append has been flushed.
    while (Count() < m_Table.GetLastID() || m_Table.GetLastID() < 301) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << m_Table.GetLastID() << " " << Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    administrator.join();
    writer.Stop();
    // The writer must have ended before IdAt opens the table below, because that open would cut
    // rows still uncounted.
    EXPECT_TRUE(writer.WaitForExit(10000));
    // Row 1 still holds ID 1 and the last row the last ID, so the purges running alongside removed
    // nothing from the front.
    EXPECT_EQ(IdAt(1), "1");
    EXPECT_EQ(IdAt(Count()), std::to_string(m_Table.GetLastID()));
    const std::string seen = Readers(TablePath());
    EXPECT_NE(seen.find("\"dbview_records\": " + std::to_string(Count())), std::string::npos)
        << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
}

}  // namespace
}  // namespace kelvane::test
