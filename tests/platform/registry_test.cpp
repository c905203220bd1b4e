/*
 * Exercises the registry calls end to end: naming, ordering, buffers, access rights, transactions,
 * threads and the store file on disk. The fixture's tests run on a temporary registry and collect
 * their handles through Create, so that TearDown can close them. The plain tests at the end deal
 * with the file itself. Those that open the process-wide RegistryStore directly close it before
 * they return, since the next test uses the same instance. The durability test has a second
 * process do the writing.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/registry_store.h"
#include "tests/support/registry_listing.h"
#include "tests/support/temp_registry.h"

namespace kelvane {
namespace {

using test::Subkeys;
using test::ValueNames;

// gtest calls TearDown before it destroys the fixture, so the handles are closed while m_Registry
// still exists.
class RegistryTest : public ::testing::Test {
  protected:
    // Opens the key or creates it, with its missing parents: a path of three levels needs one
    // call. The handle belongs to the fixture, so a test that closes one itself must also take it
    // out of m_Open. EXPECT is used because the ASSERT macros cannot return from a function with a
    // result.
    HKEY Create(const char* path) {
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << path;
        m_Open.push_back(key);
        return key;
    }
    // A failed ASSERT here leaves only this helper, and the calling test runs on.
    void SetDword(HKEY key, const char* name, DWORD value) {
        ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                  ERROR_SUCCESS);
    }
    DWORD GetDword(HKEY key, const char* name) {
        DWORD value = 0;
        DWORD size = sizeof value;
        EXPECT_EQ(RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
        return value;
    }
    // Results are ignored, because some tests delete a key while its handle is still listed here.
    void TearDown() override {
        for (HKEY key : m_Open) {
            RegCloseKey(key);
        }
    }

    test::TempRegistry m_Registry;
    std::vector<HKEY> m_Open;
};

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    HKEY key = Create("Software\\Varn Software\\Kelvane");
    SetDword(key, "AutoSaveChanges", 1);
    SetDword(key, "AUTOSAVECHANGES", 7);  // the same value, rewritten in place

    HKEY again = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\varn software\\KELVANE", KEY_READ, &again),
              ERROR_SUCCESS);
    m_Open.push_back(again);
    EXPECT_EQ(GetDword(again, "autosavechanges"), 7u);
    // The second SetDword changed the data but not the name, so the spelling of the first write is
    // listed.
    EXPECT_EQ(ValueNames(again), std::vector<std::string>{"AutoSaveChanges"});

    // Finds the key made as "Software" above. A second key differing only in case would have no
    // subkeys to list.
    HKEY software = Create("SOFTWARE");
    EXPECT_EQ(Subkeys(software), std::vector<std::string>{"Varn Software"});
}

TEST_F(RegistryTest, SubkeysEnumerateSortedWithoutCase) {
    HKEY parent = Create("Locations");
    // Created out of order and in mixed case. A byte-wise sort would put "beta" and "location10"
    // after "Location2", as capitals come first there. Ignoring case, "location10" precedes
    // "Location2" because '1' is below '2' in the ninth character.
    for (const char* name : {"Location2", "location10", "Location1", "beta", "Alpha"}) {
        Create((std::string("Locations\\") + name).c_str());
    }
    // Plain name order: numbering by value is the loaders' business.
    EXPECT_EQ(Subkeys(parent),
              (std::vector<std::string>{"Alpha", "beta", "Location1", "location10", "Location2"}));

    // Deleting the child just read keeps index 0 meaningful: it now names the next child.
    std::string first;
    std::vector<std::string> deleted;
    // Ends when the emptied parent has no child at index 0. The ASSERT on the deletion matters: if
    // a child stayed, index 0 would name it again and the loop would not end.
    while (RegEnumKey(parent, 0, &first) == ERROR_SUCCESS) {
        ASSERT_EQ(RegDeleteKey(parent, first.c_str()), ERROR_SUCCESS);
        deleted.push_back(first);
    }
    EXPECT_EQ(deleted.size(), 5u);
    EXPECT_EQ(deleted.back(), "Location2");
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndRewritesKeepTheirPlace) {
    HKEY key = Create("Order");
    SetDword(key, "zeta", 1);
    SetDword(key, "alpha", 2);
    SetDword(key, "mid", 3);
    SetDword(key, "ZETA", 4);
    // The order is zeta, alpha, mid at this point, as "ZETA" only rewrote the first value.
    // Deleting alpha gives up its place, so writing it again puts it behind mid.
    ASSERT_EQ(RegDeleteValue(key, "alpha"), ERROR_SUCCESS);
    SetDword(key, "alpha", 5);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta", "mid", "alpha"}));
    EXPECT_EQ(GetDword(key, "zeta"), 4u);
}

TEST_F(RegistryTest, QueryReportsTypeSizeAndShortBuffers) {
    HKEY key = Create("Types");
    const BYTE blob[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(RegSetValueEx(key, "Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);

    DWORD type = 0;
    // With no data buffer the call only measures: it succeeds and stores the needed size, 9, over
    // the 0 passed in.
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key, "blob", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 9u);

    // The filler differs from the blob's first byte, 1, so a partial copy would show in small[0].
    BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, "Blob", &type, small, &size), ERROR_MORE_DATA);
    // The size comes back as the full 9 bytes, not the 4 offered, so a caller can allocate and ask
    // again.
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(small[0], 0xEE) << "a short buffer is left as it was";

    // A value of no bytes still exists: querying it succeeds with size 0, while a missing name
    // gives ERROR_FILE_NOT_FOUND.
    size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Empty", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegQueryValueEx(key, "Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpeningNeverCreatesAndDeletingAKeyWithSubkeysFails) {
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Nowhere\\Deep", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, 0u);
    // The failed open of the deeper path must not have left its first level behind.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Nowhere", KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    HKEY parent = Create("Tree");
    Create("Tree\\Child");
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Tree"), ERROR_ACCESS_DENIED);
    // Create's handle on the child is still open here, and that does not hold up the deletion.
    // Once the child is gone, the parent can be deleted too.
    EXPECT_EQ(RegDeleteKey(parent, "Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Tree"), ERROR_SUCCESS);
    // A handle on a deleted key is dead, and a new key of the same name is another key.
    EXPECT_EQ(RegSetValueEx(parent, "x", REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, SlashAndDotsAreOrdinaryCharacters) {
    // Only the backslash separates levels, so this makes a key "a/b" with a child named "..". Were
    // the slash a separator, opening "a" below would succeed.
    HKEY odd = Create("a/b\\..");
    SetDword(odd, "v", 9);
    HKEY a = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "a", KEY_READ, &a), ERROR_FILE_NOT_FOUND);
    HKEY parent = Create("a/b");
    EXPECT_EQ(Subkeys(parent), std::vector<std::string>{".."});
}

TEST_F(RegistryTest, ReadOnlyHandlesCannotWrite) {
    Create("Locked");
    HKEY reader = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", KEY_READ, &reader), ERROR_SUCCESS);
    m_Open.push_back(reader);
    DWORD value = 1;
    EXPECT_EQ(RegSetValueEx(reader, "v", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
    // The handle is closed already, so it is removed from the list TearDown works through.
    m_Open.pop_back();
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE) << "a closed handle stays closed";
}

TEST_F(RegistryTest, TransactionsCommitTogetherOrNotAtAll) {
    HKEY key = Create("Tx");
    {
        RegistryTransaction transaction;
        SetDword(key, "kept1", 1);
        SetDword(key, "kept2", 2);
        EXPECT_TRUE(transaction.Commit());
    }
    {
        RegistryTransaction transaction;
        SetDword(key, "lost", 3);
        // The handle goes into m_Open although the rollback takes its key away; TearDown closes it
        // all the same.
        Create("Tx\\LostKey");
    }  // no commit: rolled back
    {
        RegistryTransaction outer;
        SetDword(key, "alsoLost", 4);
        {
            // Leaves its scope without Commit. That dooms the outer transaction as well: its
            // Commit returns false and "alsoLost" is not kept.
            RegistryTransaction inner;  // abandoned: the whole transaction fails
        }
        EXPECT_FALSE(outer.Commit());
    }
    // The results are read after reopening the store and through a new handle, so they do not rest
    // on the state of the old one.
    ASSERT_TRUE(m_Registry.Reopen());
    HKEY again = Create("Tx");
    EXPECT_EQ(ValueNames(again), (std::vector<std::string>{"kept1", "kept2"}));
    EXPECT_TRUE(Subkeys(again).empty());
}

TEST_F(RegistryTest, ReadsGoOnWhileAnotherThreadHoldsATransaction) {
    HKEY key = Create("Shared");
    SetDword(key, "v", 1);
    // The two promises fix the order: `opened` is set once the transaction exists, and the saver
    // then holds it until `finish` is set.
    std::promise<void> opened;
    std::promise<void> finish;
    std::thread saver([&] {
        RegistryTransaction transaction;
        opened.set_value();
        finish.get_future().wait();
        transaction.Commit();
    });
    opened.get_future().wait();
    // A reader, even one that opens its key with the creating call, does not wait for the save.
    auto reader = std::async(std::launch::async, [] {
        HKEY mine = 0;
        // The reader ignores the results of its calls, so a read that delivers nothing shows up as
        // 0 instead of the expected 1.
        DWORD value = 0;
        DWORD size = sizeof value;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &mine);
        RegQueryValueEx(mine, "v", nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(mine);
        return value;
    });
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 1u);
    // A writer waits for the transaction to end.
    auto writer = std::async(std::launch::async, [key] {
        const DWORD value = 2;
        return RegSetValueEx(key, "v", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // This has to come before the join and writer.get(): the writer waits for the transaction, and
    // the saver ends it only after this signal.
    finish.set_value();
    saver.join();
    EXPECT_EQ(writer.get(), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, "v"), 2u);
}

TEST_F(RegistryTest, EightThreadsWriteAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread writes to a key of its own, but all of them may try to create the shared
            // parent "Threads" at the same moment.
            const std::string path = "Threads\\T" + std::to_string(t);
            for (int i = 0; i < kWrites; ++i) {
                HKEY key = 0;
                ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key),
                          ERROR_SUCCESS);
                const DWORD value = static_cast<DWORD>(i);
                const std::string name = "V" + std::to_string(i);
                ASSERT_EQ(
                    RegSetValueEx(key, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                    ERROR_SUCCESS);
                RegCloseKey(key);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    HKEY parent = Create("Threads");
    EXPECT_EQ(Subkeys(parent).size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        HKEY key = Create(("Threads\\T" + std::to_string(t)).c_str());
        EXPECT_EQ(ValueNames(key).size(), static_cast<std::size_t>(kWrites));
        // The last of the 50 writes has i = 49, which is both its name and its value.
        EXPECT_EQ(GetDword(key, "V49"), 49u);
    }
}

TEST(RegistryFileTest, CreatedPrivate) {
    test::TempRegistry registry;
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "x", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    struct stat info {};
    ASSERT_EQ(stat(registry.File().c_str(), &info), 0);
    // st_mode also carries the file type. The mask leaves the permission bits, which must be read
    // and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RegistryFileTest, DamagedFileIsReportedAndLeftAlone) {
    test::TempFolder folder;
    const std::string file = folder.File("registry.db");
    const std::string garbage(8192, 'x');
    // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(file, std::ios::binary) << garbage;

    EXPECT_FALSE(RegistryStore::Instance().OpenFile(file));
    EXPECT_NE(RegistryStore::Instance().OpenError().find(file), std::string::npos)
        << RegistryStore::Instance().OpenError();
    HKEY key = 0;
    // After a failed open the registry calls answer ERROR_BADDB instead of working on an empty
    // store.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "x", KEY_ALL_ACCESS, &key), ERROR_BADDB);

    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage) << "the user's file must not be replaced by a fresh store";
    RegistryStore::Instance().Close();
}

// SQLite would take an empty file for a new store; one that was there before lost its contents, and a
// blank configuration must not quietly take its place.
TEST(RegistryFileTest, EmptyFileThatWasThereIsReportedAndLeftEmpty) {
    test::TempFolder folder;
    const std::string file = folder.File("registry.db");
    std::ofstream(file, std::ios::binary).close();

    EXPECT_FALSE(RegistryStore::Instance().OpenFile(file));
    EXPECT_NE(RegistryStore::Instance().OpenError().find(file), std::string::npos);
    EXPECT_EQ(RegistryStoreProblem(), RegistryStore::Instance().OpenError());
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "x", KEY_ALL_ACCESS, &key), ERROR_BADDB);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Still no bytes: neither the failed open nor the refused create wrote to the file.
    EXPECT_EQ(info.st_size, 0);
    RegistryStore::Instance().Close();
}

TEST(RegistryFileTest, UnreadableFolderIsReported) {
    EXPECT_FALSE(RegistryStore::Instance().OpenFile("/nonexistent-folder/registry.db"));
    EXPECT_NE(RegistryStore::Instance().OpenError().find("/nonexistent-folder/registry.db"),
              std::string::npos);
    RegistryStore::Instance().Close();
}

// A writer process killed with SIGKILL right after its write returned: the value is in the file.
TEST(RegistryFileTest, WriteSurvivesKillOfTheWriter) {
    test::TempFolder folder;
    const std::string file = folder.File("registry.db");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        execl(KELVANE_REGISTRY_WRITER, KELVANE_REGISTRY_WRITER, file.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers it
        // inherited from the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise a writer that died without a reply
    // would leave the read below waiting forever instead of returning 0.
    close(pipeFds[1]);
    char reply[16] = {};
    const ssize_t got = read(pipeFds[0], reply, sizeof reply - 1);
    close(pipeFds[0]);
    // The read has returned, so a reply means the write call was complete before the kill.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(got, 0) << "the writer did not report its write";
    // True only if a signal ended the writer. One that returned an error code, or 127 after a
    // failed execl, fails here.
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(RegistryStore::Instance().OpenFile(file)) << RegistryStore::Instance().OpenError();
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Durable", KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueEx(key, "Written", nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    RegCloseKey(key);
    RegistryStore::Instance().Close();
}

}  // namespace
}  // namespace kelvane
