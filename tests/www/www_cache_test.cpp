// The web cache's own forms and bookkeeping: file names, the registry and archive forms, the index
// file's bytes and its damage, adding, replacing and removing entries, the size limit, the passes,
// the entries' columns and the MIME types.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/engine_context.h"
#include "engine/engine_events.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/kv_data_object.h"
#include "platform/clock.h"
#include "policy/cache_purge_criterion.h"
#include "policy/request_filter.h"
#include "tests/support/alert_sink.h"
#include "tests/support/byte_builder.h"
#include "tests/support/temp_registry.h"
#include "www/mime_type.h"
#include "www/www_cache.h"
#include "www/www_texts.h"

namespace kelvane {
namespace {

using test::ByteBuilder;

// Bytes in one unit of m_MaxSize: with a limit of 1, a body of 2 * kMegabyte is over it and one of
// 1000 bytes fits.
constexpr DWORD kMegabyte = 1048576;
// Wall time in seconds at which the fixture's clock stands. The clock moves only through Advance,
// so the time fields of stored entries can be compared with this exact number.
constexpr DWORD kStart = 1700000000;

// Reads in binary so that the bytes arrive unchanged. A file that can't be opened gives an empty
// vector, which then fails the comparison with the expected bytes.
std::vector<BYTE> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call looks for it. The folder must already exist, since a stream creates only the file.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Appends one index record in the order the cache writes it: URL, file name, two times, content
// type, size, hits. It returns the same builder, so successive calls lay records end to end with
// nothing between them. Both times are kStart, which matches entries stored while the clock stands
// still.
ByteBuilder& Record(ByteBuilder& bytes, const std::string& url, const std::string& fileName, DWORD size,
                    DWORD hits = 0) {
    return bytes.Text(url)
        .Text(fileName)
        .Dword(kStart)
        .Dword(kStart)
        .Text("text/html")
        .Dword(size)
        .Dword(hits);
}

// Gives each test a cache in a temporary folder under a fixed clock. The order of the members
// matters: the folder and the clock are declared before the cache, so they are destroyed after it.
// The destructor closes the cache while both still exist.
class CacheFixture : public ::testing::Test {
  protected:
    CacheFixture() : m_Clock(0, std::chrono::system_clock::time_point(std::chrono::seconds(kStart))) {
        WWWCacheSettings settings;
        settings.m_CacheDirectory = m_Registry.Folder().File("cache");
        settings.m_CacheOptions = kCacheStoreResponses | kCacheServeCopies;
        settings.m_LimitCacheSize = 1;
        m_Cache.SetSettings(settings);
    }
    ~CacheFixture() override { m_Cache.Close(); }

    std::string Directory() const { return m_Registry.Folder().File("cache"); }
    std::string IndexPath() const { return Directory() + "/cache.idx"; }

    // Starts from the current settings so that the directory and the option bits survive; only the
    // size limit, in megabytes, and the automatic purge change. Lowering the limit this way
    // removes no entry by itself.
    void SetLimit(DWORD maxSize, DWORD autoPurge) {
        WWWCacheSettings settings = m_Cache.GetSettings();
        settings.m_MaxSize = maxSize;
        settings.m_AutoPurge = autoPurge;
        m_Cache.SetSettings(settings);
    }

    // Creates, writes and adds an entry of `size` bytes; its file name.
    std::string Store(const std::string& url, DWORD size) {
        std::unique_ptr<CCacheEntry> entry = m_Cache.CreateEntry(url);
        // The name is copied out first because AddEntry takes ownership of the entry, which can't
        // be used after the move.
        const std::string fileName = entry->m_FileName;
        WriteText(m_Cache.BodyPath(fileName), std::string(size, 'b'));
        // The size comes from the caller and must agree with the body just written, since the
        // cache's totals are sums of this field.
        entry->m_Size = size;
        entry->m_ContentType = "text/html";
        m_Cache.AddEntry(std::move(entry));
        return fileName;
    }

    test::TempRegistry m_Registry;
    ManualClock m_Clock;
    ScopedClock m_ScopedClock{m_Clock};
    CWWWCache m_Cache;
};

TEST(CacheFileNames, CountUpInBase36) {
    // Digits run 0 to 9 and then A to Z, so 9 is followed by A, and Z carries into the next place.
    // Counting wraps one step early: ZZZZZZZY goes to 00000000, and ZZZZZZZZ is never produced as
    // a successor here.
    const std::pair<const char*, const char*> cases[] = {
        {"00000000", "00000001"}, {"00000009", "0000000A"}, {"0000000Z", "00000010"},
        {"0000ZZZZ", "00010000"}, {"ZZZZZZZY", "00000000"}, {"ZZZZZZZZ", "00000000"},
    };
    for (const auto& [name, next] : cases) {
        EXPECT_EQ(NextCacheFileName(name), next) << name;
    }
}

TEST(CacheFileNames, OnlyEightOfTheThirtySixDigitsNameAFile) {
    // Length must be exactly eight and letters must be capitals. Dots and slashes are refused at
    // the right length too, so an accepted name can't lead out of the cache's folder.
    const std::pair<const char*, bool> cases[] = {
        {"0000000A", true},  {"ZZZZZZZZ", true},  {"0000000", false},  {"000000000", false},
        {"../../xy", false}, {"0000000a", false}, {"0000/00A", false}, {"", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(IsCacheFileName(name), valid) << name;
    }
}

TEST(CacheSettingsForms, ConstructorLeavesTheCacheOffUntilLoadedAndLoadTakesTheDefaults) {
    test::TempRegistry registry;
    CWWWCache cache;
    EXPECT_EQ(cache.GetSettings().m_CacheOptions, 0u);
    EXPECT_EQ(cache.GetSettings().m_LimitCacheSize, 0u);
    cache.LoadFromRegistry();
    const WWWCacheSettings loaded = cache.GetSettings();
    EXPECT_EQ(loaded.m_CacheDirectory, "cache");
    // 3 is both option bits together: 1 stores responses and 2 serves copies.
    EXPECT_EQ(loaded.m_CacheOptions, 3u);
    EXPECT_EQ(loaded.m_SpecifyWhatToCache, 0u);
    EXPECT_EQ(loaded.m_LimitCacheSize, 1u);
    EXPECT_EQ(loaded.m_MaxSize, 50u);
    EXPECT_EQ(loaded.m_AutoPurge, 1u);
    EXPECT_EQ(loaded.m_DaysBeforeCheckVolatile, 2u);
    EXPECT_EQ(loaded.m_DaysBeforeCheckNonVolatile, 60u);
    EXPECT_EQ(cache.GetDaysBeforeCheck(true), 2u);
    EXPECT_EQ(cache.GetDaysBeforeCheck(false), 60u);
}

TEST(CacheSettingsForms, RegistryKeepsEverySettingAndBothFilters) {
    test::TempRegistry registry;
    CWWWCache saved;
    // Each value differs from its default, so a setting that was not saved or not loaded would
    // come back as the default and fail. The order is directory, options, what to cache, limit
    // switch, size, automatic purge, then the two check intervals.
    WWWCacheSettings settings{"c:/store", 1, 1, 0, 7, 0, 3, 9};
    saved.SetSettings(settings);
    saved.PurgeFilter().AddTail(std::make_unique<CRequestFilter>());
    saved.SaveToRegistry();
    EXPECT_EQ(ConfigGetString("Cache", "CacheDirectory", ""), "c:/store");
    EXPECT_EQ(ConfigGetDWORD("Cache", "MaxSize", 0), 7u);

    CWWWCache loaded;
    loaded.LoadFromRegistry();
    const WWWCacheSettings back = loaded.GetSettings();
    EXPECT_EQ(back.m_CacheDirectory, "c:/store");
    EXPECT_EQ(back.m_CacheOptions, 1u);
    EXPECT_EQ(back.m_SpecifyWhatToCache, 1u);
    EXPECT_EQ(back.m_LimitCacheSize, 0u);
    EXPECT_EQ(back.m_MaxSize, 7u);
    EXPECT_EQ(back.m_AutoPurge, 0u);
    EXPECT_EQ(back.m_DaysBeforeCheckVolatile, 3u);
    EXPECT_EQ(back.m_DaysBeforeCheckNonVolatile, 9u);
    // Only the purge filter was given a member, so counts of 1 and 0 also show that the two
    // collections are not exchanged on the way.
    EXPECT_EQ(loaded.PurgeFilter().GetCount(), 1u);
    EXPECT_EQ(loaded.CacheFilter().GetCount(), 0u);
}

TEST(CacheSettingsForms, ArchiveFormHoldsTheSettingsInItsOwnOrderThenTheTotalsAndFilters) {
    CWWWCache cache;
    cache.SetSettings(WWWCacheSettings{"d", 1, 2, 3, 4, 5, 6, 7});
    CArchive stored;
    cache.Serialize(stored);

    CArchive expectedFilters;
    CRequestFilterCollection empty;
    empty.Serialize(expectedFilters);
    // The numbers 1 to 7 make the order visible: the archive puts the limit switch, 3, before the
    // choice of what to cache, 2, although the structure holds them the other way round. Loading
    // must swap them back.
    std::vector<BYTE> expected =
        ByteBuilder().Text("d").Dword(1).Dword(3).Dword(2).Dword(4).Dword(5).Dword(6).Dword(7).Bytes();
    // The two totals are stored as doubles, and an empty cache has zero for both, hence sixteen
    // zero bytes.
    for (int total = 0; total < 2; ++total) {
        expected.insert(expected.end(), sizeof(double), 0);
    }
    // The filter bytes come from serializing an empty collection, so this test stays independent
    // of how filters are laid out.
    for (int filter = 0; filter < 2; ++filter) {
        expected.insert(expected.end(), expectedFilters.GetBuffer().begin(),
                        expectedFilters.GetBuffer().end());
    }
    EXPECT_EQ(stored.GetBuffer(), expected);

    CWWWCache loaded;
    CArchive loading(stored.GetBuffer());
    loaded.Serialize(loading);
    EXPECT_EQ(loaded.GetSettings().m_LimitCacheSize, 3u);
    EXPECT_EQ(loaded.GetSettings().m_DaysBeforeCheckNonVolatile, 7u);
    // Nothing left over shows that loading reads exactly as much as storing wrote, which matters
    // to whatever follows in the same archive.
    EXPECT_EQ(loading.BytesLeft(), 0u);
}

TEST_F(CacheFixture, IndexHoldsArchiveRecordsBackToBack) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    EXPECT_EQ(Store("example.org/a", 3), "00000001");
    EXPECT_EQ(Store("example.org:81/", 5), "00000002");
    ByteBuilder expected;
    Record(expected, "example.org/a", "00000001", 3);
    Record(expected, "example.org:81/", "00000002", 5);
    // The file is read while the cache is still open, so adding an entry must bring the index on
    // disk up to date without waiting for Close.
    EXPECT_EQ(ReadBytes(IndexPath()), expected.Bytes());
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 8);
    EXPECT_TRUE(m_Cache.Exists("example.org/a"));
    EXPECT_FALSE(m_Cache.Exists("example.org/b"));
}

TEST_F(CacheFixture, LoadDropsBadNamesKeepsTheLaterOfTwoRecordsAndRewritesTheIndex) {
    std::filesystem::create_directories(Directory());
    WriteText(Directory() + "/00000003.kvc", "old");
    WriteText(Directory() + "/00000005.kvc", "new");
    WriteText(Directory() + "/xy", "outside");
    // Of these five records two survive. The name of h/short has seven digits and that of h/escape
    // holds slashes, so both are dropped, and the second h/dup displaces the first along with its
    // body, 00000003.kvc.
    ByteBuilder index;
    Record(index, "h/dup", "00000003", 3);
    Record(index, "h/short", "0000007", 1);
    Record(index, "h/escape", "../../xy", 1);
    Record(index, "h/dup", "00000005", 3, 2);
    Record(index, "h/other", "00000004", 2);
    WriteBytes(IndexPath(), index.Bytes());

    ASSERT_TRUE(m_Cache.LoadIndex());
    // h/other stays although no body was written for it: loading doesn't look for bodies, which is
    // left to the verify pass.
    EXPECT_EQ(m_Cache.GetCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists(Directory() + "/00000003.kvc"));
    EXPECT_TRUE(std::filesystem::exists(Directory() + "/xy"));
    // The highest accepted name counts, not the last one read: 00000004 comes after 00000005 in
    // the file. New names continue from here, so a lower value could hand out a name already in
    // use.
    EXPECT_EQ(m_Cache.GetLastFileName(), "00000005");
    EXPECT_EQ(m_Cache.FindCopy("h/dup")->m_FileName, "00000005");

    ByteBuilder rewritten;
    Record(rewritten, "h/dup", "00000005", 3, 2);
    Record(rewritten, "h/other", "00000004", 2);
    EXPECT_EQ(ReadBytes(IndexPath()), rewritten.Bytes());
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 5);
    // The weighted total sums size times hits: 3 * 2 for h/dup and 2 * 0 for h/other.
    EXPECT_EQ(m_Cache.GetTotals().m_WeightedTotal, 6);
    EXPECT_EQ(m_Cache.GetCacheOptions(), 3u);
}

TEST_F(CacheFixture, RecordCutShortAtTheEndEndsTheIndexButDamageSwitchesTheCacheOff) {
    std::filesystem::create_directories(Directory());
    ByteBuilder whole;
    Record(whole, "h/a", "00000001", 1);
    std::vector<BYTE> cut = whole.Bytes();
    // A text that announces three characters but ends after two, as a write broken off would leave
    // it. The tail is dropped, the load succeeds and the index is rewritten without it.
    cut.insert(cut.end(), {3, 'h', '/'});
    WriteBytes(IndexPath(), cut);
    EXPECT_TRUE(m_Cache.LoadIndex());
    EXPECT_EQ(m_Cache.GetCacheOptions(), 3u);
    EXPECT_EQ(ReadBytes(IndexPath()), whole.Bytes());

    std::vector<BYTE> damaged = whole.Bytes();
    damaged.insert(damaged.end(), {0xFF, 0xFE, 0xFF, 0, 0});
    WriteBytes(IndexPath(), damaged);
    // A second cache starts without entries and takes over options of 3, so the 0 seen below can
    // only come from the damage. The record ahead of the damage is still kept, in memory and in
    // the rewritten index.
    CWWWCache reloaded;
    reloaded.SetSettings(m_Cache.GetSettings());
    EXPECT_FALSE(reloaded.LoadIndex());
    EXPECT_EQ(reloaded.GetCount(), 1u);
    EXPECT_EQ(reloaded.GetCacheOptions(), 0u);
    EXPECT_EQ(ReadBytes(IndexPath()), whole.Bytes());
    reloaded.Close();
}

TEST_F(CacheFixture, UnopenableIndexSwitchesTheCacheOff) {
    // A folder standing where the index file belongs makes opening it as a file fail.
    std::filesystem::create_directories(IndexPath());
    EXPECT_FALSE(m_Cache.LoadIndex());
    EXPECT_EQ(m_Cache.GetCacheOptions(), 0u);
}

TEST_F(CacheFixture, SecondEntryForOneURLReplacesTheFirstAndItsBody) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    // Two sessions fetch one URL at once: both create before either adds.
    std::unique_ptr<CCacheEntry> first = m_Cache.CreateEntry("h/x");
    std::unique_ptr<CCacheEntry> second = m_Cache.CreateEntry("h/x");
    for (auto* entry : {first.get(), second.get()}) {
        WriteText(m_Cache.BodyPath(entry->m_FileName), "1234");
        entry->m_Size = 4;
    }
    // Path and name are taken now because both entries are moved into the cache below.
    const std::string firstBody = m_Cache.BodyPath(first->m_FileName);
    const std::string secondName = second->m_FileName;
    m_Cache.AddEntry(std::move(first));
    m_Cache.AddEntry(std::move(second));
    EXPECT_FALSE(std::filesystem::exists(firstBody));
    EXPECT_EQ(m_Cache.FindCopy("h/x")->m_FileName, secondName);
    // 4 and not 8: the replaced entry's size must leave the total when its body goes.
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 4);

    // A new copy of a cached URL deletes the old body at once and keeps the hits.
    ASSERT_TRUE(m_Cache.RecordHit("h/x"));
    std::unique_ptr<CCacheEntry> third = m_Cache.CreateEntry("h/x");
    EXPECT_FALSE(m_Cache.Exists("h/x"));
    EXPECT_FALSE(std::filesystem::exists(m_Cache.BodyPath(secondName)));
    EXPECT_EQ(third->m_Hits, 1u);
    // The third entry belongs to the caller until AddEntry, so it counts towards nothing yet, and
    // the URL has no copy in the meantime.
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 0);
}

TEST_F(CacheFixture, RemoveByURLIgnoresTheSchemeInAnyCase) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    const std::string name = Store("host/page", 2);
    // Entries are keyed without a scheme, so it has to be stripped before the lookup, whatever its
    // letter case.
    m_Cache.RemoveByURL("HtTp://host/page");
    EXPECT_FALSE(m_Cache.Exists("host/page"));
    EXPECT_FALSE(std::filesystem::exists(m_Cache.BodyPath(name)));
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 0);
}

TEST_F(CacheFixture, EntryOverTheLimitIsRemovedAndStoringStopsWithoutAutoPurge) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    SetLimit(1, 0);
    Store("h/small", 1000);
    const std::string big = Store("h/big", 2 * kMegabyte);
    EXPECT_FALSE(m_Cache.Exists("h/big"));
    EXPECT_TRUE(m_Cache.Exists("h/small"));
    EXPECT_FALSE(std::filesystem::exists(m_Cache.BodyPath(big)));
    // Only the storing bit is cleared. What is already cached, such as h/small, can still be
    // served.
    EXPECT_EQ(m_Cache.GetCacheOptions(), kCacheServeCopies);
}

TEST_F(CacheFixture, OverTheLimitAutoPurgeRunsAndAPurgeLeavingTheCacheOverBroadcasts131) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    SetLimit(1, 1);
    Store("h/big", 2 * kMegabyte);
    EXPECT_FALSE(m_Cache.Exists("h/big"));
    // The options are read after Close because the test relies on a purge started by the add
    // having ended by then. With h/big gone the cache is within 1 megabyte, and both bits are set.
    m_Cache.Close();
    EXPECT_EQ(m_Cache.GetCacheOptions(), 3u);

    // An empty PurgeFilter removes nothing; the cache stays over a limit lowered under it.
    ASSERT_TRUE(m_Cache.LoadIndex());
    SetLimit(50, 0);
    Store("h/kept", 2 * kMegabyte);
    SetLimit(1, 0);
    test::AlertSink recorder;
    // The sink listens only around Purge, so the codes can't include events from the earlier
    // steps. It is a local object and must be removed before it goes out of scope.
    TheEngineContext().Events().AddEventSink(&recorder);
    m_Cache.Purge();
    TheEngineContext().Events().RemoveEventSink(&recorder);
    EXPECT_TRUE(m_Cache.Exists("h/kept"));
    std::vector<WORD> codes;
    for (const EngineEventMessage& message : recorder.Messages()) {
        codes.push_back(message.code);
    }
    EXPECT_EQ(codes, std::vector<WORD>{kEventCacheOverLimit});
    EXPECT_EQ(m_Cache.GetCacheOptions(), kCacheServeCopies);
}

TEST_F(CacheFixture, PurgeRemovesWhatThePurgeFilterMatches) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    Store("h/never-hit", 10);
    Store("h/hit", 10);
    m_Cache.RecordHit("h/hit");
    RequestCriterionSettings lessThanOneHit;
    // Column 4 is the hit count and comparison 2 is "less than". With the value 1, h/never-hit
    // matches as 0 < 1, while h/hit stays because 1 < 1 is false.
    lessThanOneHit.m_DataIndex = 4;
    lessThanOneHit.m_Comparison = 2;
    lessThanOneHit.m_Value.SetDWORD(1);
    auto filter = std::make_unique<CRequestFilter>();
    filter->m_Criteria.AddTail(std::make_unique<CCachePurgeCriterion>(lessThanOneHit));
    m_Cache.PurgeFilter().AddTail(std::move(filter));
    ASSERT_TRUE(m_Cache.StartPurge());
    // Closing and loading again before the checks means that they see the index on disk, so the
    // removal must have been written and not just made in memory.
    m_Cache.Close();
    ASSERT_TRUE(m_Cache.LoadIndex());
    EXPECT_FALSE(m_Cache.Exists("h/never-hit"));
    EXPECT_TRUE(m_Cache.Exists("h/hit"));
}

TEST_F(CacheFixture, VerifyDropsEntriesWhoseBodyFileIsGone) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    const std::string lost = Store("h/lost", 4);
    Store("h/kept", 6);
    // The file is deleted behind the cache's back, so the entry and its 4 bytes in the total
    // remain until the verify pass finds the body missing. The total then falls from 10 to 6.
    std::filesystem::remove(m_Cache.BodyPath(lost));
    ASSERT_TRUE(m_Cache.StartVerify());
    m_Cache.Close();
    ASSERT_TRUE(m_Cache.LoadIndex());
    EXPECT_FALSE(m_Cache.Exists("h/lost"));
    EXPECT_TRUE(m_Cache.Exists("h/kept"));
    EXPECT_EQ(m_Cache.GetTotals().m_TotalBytes, 6);
}

TEST_F(CacheFixture, ColumnsGiveTheFieldsTheCriteriaTest) {
    ASSERT_TRUE(m_Cache.LoadIndex());
    Store("h/a", 100);
    Store("h/b", 300);
    m_Cache.RecordHit("h/a");
    m_Cache.RecordHit("h/b");
    m_Cache.RecordHit("h/b");
    // One minute short of six hours. Columns 7 and 8 must give 5, since they count whole hours and
    // drop the rest. The hits are recorded before this step, so they don't renew the last access
    // to the later time.
    m_Clock.Advance(std::chrono::hours(5) + std::chrono::minutes(59));
    // Find gives access to the cache's own entry rather than a copy, so the lock is held for as
    // long as the entry is used.
    std::lock_guard lock(m_Cache);
    const auto& entry = static_cast<const CCacheEntry&>(*m_Cache.Find("h/a"));
    CKVDataObject value;
    const std::pair<int, std::string> texts[] = {{0, "h/a"}, {1, "00000001"}, {3, "text/html"}};
    for (const auto& [field, text] : texts) {
        entry.GetColumn(field, value);
        EXPECT_EQ(value.strData, text) << field;
    }
    const std::pair<int, DWORD> numbers[] = {{2, 100}, {4, 1}, {7, 5}, {8, 5}};
    for (const auto& [field, number] : numbers) {
        entry.GetColumn(field, value);
        EXPECT_EQ(value.DataType, CKVDataObject::kUnsigned) << field;
        EXPECT_EQ(value.dwData, number) << field;
    }
    entry.GetColumn(5, value);
    EXPECT_DOUBLE_EQ(value.dData, 100);
    // One hit times 400 bytes times 100 over a weighted total of 100 + 600.
    entry.GetColumn(6, value);
    EXPECT_NEAR(value.dData, 400.0 * 100 / 700, 1e-9);
}

TEST(MimeTypes, RegistryThenBuiltInTableThenDefault) {
    test::TempRegistry registry;
    // One value overrides the built-in type for txt. The empty one for gif counts as not set, so
    // the lookup goes on to the table and finds image/gif.
    ConfigSetString("MimeTypes", "txt", "text/x-own");
    ConfigSetString("MimeTypes", "gif", "");
    // Extensions match in either case, as HTML and JPEG show, but Z is compress only as a capital:
    // a.z falls to the default. The last dot decides, so a.tar.Z is judged by Z and the dot in
    // dir.d is ignored. A name ending in a dot gets the default type, not the one for names
    // without an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "text/html"},
        {"/readme", "text/plain"},
        {"/a.HTML", "text/html"},
        {"/a.txt", "text/x-own"},
        {"/a.gif", "image/gif"},
        {"/a.tar.Z", "application/x-compress"},
        {"/a.z", "application/unknown"},
        {"/a.", "application/unknown"},
        {"/dir.d/file.JPEG", "image/jpeg"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(GetMimeType(name), type) << name;
    }
    // Set only after the loop, which needs the fallbacks that apply when these two values are
    // absent.
    ConfigSetString("MimeTypes", "NoExtension", "application/x-none");
    ConfigSetString("MimeTypes", "DefaultMimeType", "application/x-other");
    EXPECT_EQ(GetMimeType("/readme"), "application/x-none");
    EXPECT_EQ(GetMimeType("/a.z"), "application/x-other");
}

}  // namespace
}  // namespace kelvane
