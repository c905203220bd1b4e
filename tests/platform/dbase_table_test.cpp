// The dBASE III+ table layer: the bytes of a small table, the cut after a crash, files that are no
// table, the rewrite that keeps the newest records, sizes past 4 GiB and the ID index.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/dbase_index.h"
#include "platform/dbase_table.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

using test::TempFolder;

// A record is 1 flag byte and the field widths, 1 + 3 + 4 = 8 bytes.
const std::vector<DbaseField> kFields = {{"ID", 'N', 3, 0}, {"NAME", 'C', 4, 0}};
constexpr DbaseDate kDate{2026, 12, 19};

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held; the temporary stream closes it at the end of the statement.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A field descriptor is 32 bytes: the name padded with zeros, the type at offset 11 and the width
// at 16. The decimal count stays 0.
std::string Descriptor(const char* name, char type, char width) {
    std::string out(32, '\0');
    out.replace(0, std::string(name).size(), name);
    out[11] = type;
    out[16] = width;
    return out;
}

// Written out from the format's rules, not from the writer.
std::string GoldenTable() {
    std::string header(32, '\0');
    // Version 3 without a memo file. The date follows as year less 1900, month and day.
    header[0] = 0x03;
    header[1] = 126;  // 2026
    header[2] = 12;
    header[3] = 19;
    header[4] = 2;   // two records
    // The header length is a 16-bit number, low byte first, so 97 fits in this byte and the next
    // stays 0. The record length at 10 is stored the same way.
    header[8] = 97;  // 32 + 2 x 32 + 1
    header[10] = 8;  // 1 + 3 + 4
    // Each record starts with a blank, the mark of a record not deleted. Numbers are set to the
    // right of their field and texts to the left, both filled with blanks, and 0x1A closes the
    // file. In all that is 97 + 2 x 8 + 1 = 114 bytes.
    return header + Descriptor("ID", 'N', 3) + Descriptor("NAME", 'C', 4) + "\x0D" + "   7abcd" + " " +
           "***x   " + "\x1A";
}

// For tests that need only the table or null; the reason for a failure is dropped.
std::unique_ptr<DbaseTable> OpenTable(const std::string& path) {
    bool missing = false;
    std::string problem;
    return DbaseTable::Open(path, missing, problem);
}

TEST(DbaseTableTest, WritesTheHeaderDescriptorsRecordsAndEndMarkOfDbaseThree) {
    TempFolder folder;
    const std::string path = folder.File("t.dbf");
    auto table = DbaseTable::Create(path, kFields, kDate);
    ASSERT_NE(table, nullptr);
    // A text is cut at its width, a number too wide for its field becomes asterisks.
    ASSERT_TRUE(table->Append({"7", "abcdefgh"}));
    ASSERT_TRUE(table->Append({"12345", "x"}));
    ASSERT_TRUE(table->Flush(kDate));
    // The table is still open here, so Flush itself must have put the records, the count and the
    // end mark into the file.
    EXPECT_EQ(FileBytes(path), GoldenTable());
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    auto reopened = OpenTable(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Fields(), kFields);
    // Record numbers start at 1, and reading removes the padding blanks. The asterisks of record 2
    // come back as they are, since the number that did not fit is lost.
    EXPECT_EQ(reopened->Read(1), (std::vector<std::string>{"7", "abcd"}));
    EXPECT_EQ(reopened->Read(2), (std::vector<std::string>{"***", "x"}));
    EXPECT_FALSE(reopened->Read(3).has_value());
    EXPECT_EQ(FileBytes(path), GoldenTable()) << "opening a sound table changes nothing";
}

TEST(DbaseTableTest, OpenTrustsTheHeaderAndCutsWhatAnInterruptedWriteLeftBeyondIt) {
    TempFolder folder;
    const std::string path = folder.File("t.dbf");
    {
        // The inner scope closes the table before its bytes are changed from outside.
        auto table = DbaseTable::Create(path, kFields, kDate);
        table->Append({"7", "abcdefgh"});
        table->Append({"12345", "x"});
        table->Flush(kDate);
        // Appended but never flushed: the header does not count it.
        table->Append({"9", "late"});
    }
    // And half a record after that.
    WriteBytes(path, FileBytes(path) + " 10ha");
    // The file now holds two counted records, one uncounted and 5 bytes of another. Opening must
    // cut it back to the two and restore the end mark, which the comparison with the golden bytes
    // proves.
    auto table = OpenTable(path);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->RecordCount(), 2u);
    EXPECT_EQ(FileBytes(path), GoldenTable());
}

TEST(DbaseTableTest, FilesThatAreNoTableAreRefusedAndLeftUntouched) {
    const std::string golden = GoldenTable();
    std::string otherVersion = golden;
    otherVersion[0] = 0x04;
    std::string wrongLength = golden;
    // The fields add up to 8, so a record length of 9 contradicts them.
    wrongLength[10] = 9;
    std::string countTooHigh = golden;
    // The opposite of an interrupted write: the header promises a third record that the file does
    // not have, so nothing can be cut to make it right.
    countTooHigh[4] = 3;
    std::string badType = golden;
    // Offset 11 of the first descriptor, which follows the 32-byte header.
    badType[32 + 11] = 'X';
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"other version", otherVersion},
        {"record length disagrees with the fields", wrongLength},
        {"more records counted than the file holds", countTooHigh},
        {"unknown field type", badType},
        {"descriptors without their end", golden.substr(0, 80)},
        {"text", "ID,NAME\n7,abcd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("t.dbf");
        WriteBytes(path, c.bytes);
        // Starts as true, so Open has to clear it; the absent file below starts from false. The
        // flag lets a caller tell a table that is not there yet from a file that must be left
        // alone.
        bool missing = true;
        std::string problem;
        EXPECT_EQ(DbaseTable::Open(path, missing, problem), nullptr);
        EXPECT_FALSE(missing);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(FileBytes(path), c.bytes);
    }
    TempFolder folder;
    bool missing = false;
    std::string problem;
    EXPECT_EQ(DbaseTable::Open(folder.File("none.dbf"), missing, problem), nullptr);
    EXPECT_TRUE(missing);
}

TEST(DbaseTableTest, ALinkAtTheTablesNameIsNeverFollowed) {
    TempFolder folder;
    const std::string target = folder.File("target.dbf");
    WriteBytes(target, GoldenTable());
    ASSERT_EQ(::symlink(target.c_str(), folder.File("t.dbf").c_str()), 0);
    EXPECT_EQ(OpenTable(folder.File("t.dbf")), nullptr);
    // Create must refuse the link as well, or it would overwrite the target with an empty table.
    EXPECT_EQ(DbaseTable::Create(folder.File("t.dbf"), kFields, kDate), nullptr);
    EXPECT_EQ(FileBytes(target), GoldenTable());
}

TEST(DbaseTableTest, KeepFromRewritesTheNewestRecordsThroughARenamedFile) {
    TempFolder folder;
    const std::string path = folder.File("t.dbf");
    auto table = DbaseTable::Create(path, kFields, kDate);
    for (int id = 1; id <= 10; ++id) {
        ASSERT_TRUE(table->Append({std::to_string(id), "n"}));
    }
    // Keeps records 4 to 10, which is 7 records, and numbers them from 1 again.
    ASSERT_TRUE(table->KeepFrom(4, kDate));
    EXPECT_EQ(table->RecordCount(), 7u);
    EXPECT_EQ(table->Read(1)->at(0), "4");
    EXPECT_EQ(table->Read(7)->at(0), "10");
    // The table must now be writing to the file that took over the name. If it still held the old
    // one, this record would be missing when the path is opened again.
    ASSERT_TRUE(table->Append({"11", "n"}));
    ASSERT_TRUE(table->Flush(kDate));
    auto reopened = OpenTable(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->RecordCount(), 8u);
    EXPECT_EQ(reopened->Read(8)->at(0), "11");
    // A header of 97 bytes, 8 records of 8 bytes and the end mark.
    EXPECT_EQ(FileBytes(path).size(), 97u + 8 * 8 + 1);
    // Only the table is left in the folder, with its mode.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // Record 100 is past the last, so nothing is kept: only the 97-byte header and the end mark
    // remain.
    ASSERT_TRUE(table->KeepFrom(100, kDate));
    EXPECT_EQ(table->RecordCount(), 0u);
    EXPECT_EQ(FileBytes(path).size(), 98u);
}

TEST(DbaseTableTest, RecordBytesAreCountedInSixtyFourBits) {
    TempFolder folder;
    const std::string path = folder.File("t.dbf");
    // With the flag byte a record is 243 bytes, and 17,700,000 of them make 4,301,100,000. In 32
    // bits that would wrap to 6,132,704.
    const std::vector<DbaseField> wide = {{"DESC", 'C', 242, 0}};
    { DbaseTable::Create(path, wide, kDate); }
    // A sparse file whose header counts 17.7 million records of 243 bytes: 4.3 GB, past 32 bits.
    std::string bytes = FileBytes(path);
    const std::uint32_t count = 17'700'000;
    // Writes the record count at offset 4, low byte first.
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    // Drops the end mark, so the file stops where the first record begins. The truncate below then
    // stretches it with zeros, which take no real disk space, to the size the count calls for plus
    // one byte for the end mark.
    WriteBytes(path, bytes.substr(0, bytes.size() - 1));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 1 + std::uint64_t{count} * 243 + 1)),
              0);
    auto table = OpenTable(path);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->RecordLength(), 243u);
    EXPECT_EQ(table->RecordBytes(), 4'301'100'000u);
}

TEST(DbaseIndexTest, KeepsItsEntriesInKeyOrderAndRefusesAnIndexOfOtherRecords) {
    TempFolder folder;
    const std::string path = folder.File("t.kix");
    // Entries are pairs of key and record number, given here out of order; Rebuild sorts them by
    // key.
    auto index = DbaseIndex::Rebuild(path, "ID", {{5, 2}, {3, 1}, {9, 3}});
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Entries(), (std::vector<DbaseIndex::Entry>{{3, 1}, {5, 2}, {9, 3}}));
    // Appending works only at the end of the key order: 10 follows 9, but 2 would have to go in
    // front.
    EXPECT_TRUE(index->Append({10, 4}));
    EXPECT_FALSE(index->Append({2, 5})) << "a smaller key needs a rebuild";
    // Closes the index, so the next checks see what reached the file.
    index.reset();

    // The last argument is the number of records the table has. The index covers 4, so asking with
    // 5 or with another field's name gives null, and so does a file that is not there.
    auto reopened = DbaseIndex::Open(path, "ID", 4);
    ASSERT_NE(reopened, nullptr);
    // The refused entry left no trace: the last one is still key 10.
    EXPECT_EQ(reopened->Entries().back(), (DbaseIndex::Entry{10, 4}));
    EXPECT_EQ(DbaseIndex::Open(path, "ID", 5), nullptr);
    EXPECT_EQ(DbaseIndex::Open(path, "NAME", 4), nullptr);
    EXPECT_EQ(DbaseIndex::Open(folder.File("none.kix"), "ID", 0), nullptr);
}

}  // namespace
}  // namespace kelvane
