#include "foundation/log_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Waits until `path` holds `bytes` bytes; the writer is asynchronous.
std::string WaitForSize(const std::filesystem::path& path, std::size_t bytes,
                        std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string content = ReadFile(path);
    while (content.size() < bytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        content = ReadFile(path);
    }
    return content;
}

std::string Lines(const char* prefix, int first, int count) {
    std::string all;
    for (int i = first; i < first + count; ++i) {
        all += prefix + std::to_string(i) + "\r\n";
    }
    return all;
}

// Holds the writer inside AddRecord until released, and counts what it gets.
class GateSink : public HistorySink {
  public:
    void AddRecord(const CQueueItem&) override {
        std::unique_lock lock(mutex_);
        ++records;
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void Flush() override {
        std::lock_guard lock(mutex_);
        ++flushes;
        changed_.notify_all();
    }
    void Sync() override {
        std::lock_guard lock(mutex_);
        ++syncs;
    }
    void WaitUntilEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    bool WaitForFlushes(int count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this, count] { return flushes >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int records = 0;
    int flushes = 0;
    int syncs = 0;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

class LogManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvane-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        writer_.SetHistorySink(&sink_);
        ASSERT_TRUE(writer_.CreateThread());
    }
    void TearDown() override {
        sink_.Open();
        writer_.Stop();
        EXPECT_TRUE(writer_.WaitForExit(10000));
        EXPECT_EQ(writer_.ExitCode(), 0);
        std::filesystem::remove_all(dir_);
    }
    // The writer has set itself as the queue's target once it answers a record of ours; until then
    // the queue drops what is posted, so post again until one gets through.
    void WaitUntilRunning() {
        sink_.Open();
        for (int attempt = 0; attempt < 1000; ++attempt) {
            theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
            if (sink_.WaitForFlushes(1, 10ms)) {
                return;
            }
        }
        FAIL() << "the writer never took the queue";
    }

    std::filesystem::path dir_;
    GateSink sink_;
    CLogManager writer_;
};

TEST_F(LogManagerTest, ABurstOfAHundredLinesLandsInOrder) {
    WaitUntilRunning();
    auto file = AppendFile::Open(dir_ / "a.log");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 100; ++i) {
        CLogManager::Log(file, "line %d\r\n", i);
    }
    std::string expected = Lines("line ", 0, 100);
    EXPECT_EQ(WaitForSize(dir_ / "a.log", expected.size()), expected);
}

TEST_F(LogManagerTest, LinesLoggedJustBeforeAStopAreAllWrittenInOrderAndTheHistorySynced) {
    WaitUntilRunning();
    auto file = AppendFile::Open(dir_ / "stop.log");
    ASSERT_NE(file, nullptr);
    // The stop reaches the writer while these may still be queued.
    for (int i = 0; i < 1000; ++i) {
        CLogManager::Log(file, "line %d\r\n", i);
    }
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    writer_.Stop();
    ASSERT_TRUE(writer_.WaitForExit(10000));
    EXPECT_EQ(ReadFile(dir_ / "stop.log"), Lines("line ", 0, 1000));
    EXPECT_GE(sink_.syncs, 1) << "the history is synced as the writer ends";
}

TEST_F(LogManagerTest, ALogReopenedInTheMiddleOfABurstGetsNoStrayLine) {
    WaitUntilRunning();
    // Hold the writer inside a pass, so every line below waits in the queue.
    GateSink gate;
    writer_.SetHistorySink(&gate);
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    gate.WaitUntilEntered();

    auto first = AppendFile::Open(dir_ / "old.log");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 50; ++i) {
        CLogManager::Log(first, "old %d\r\n", i);
    }
    // Reopen: the old object goes away on the logging side, the old descriptor number is free.
    std::filesystem::rename(dir_ / "old.log", dir_ / "old.1.log");
    first.reset();
    auto second = AppendFile::Open(dir_ / "old.log");
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 50; ++i) {
        CLogManager::Log(second, "new %d\r\n", i);
    }
    gate.Open();
    gate.WaitForFlushes(1);
    writer_.SetHistorySink(&sink_);

    std::string oldLines = Lines("old ", 0, 50);
    std::string newLines = Lines("new ", 0, 50);
    EXPECT_EQ(WaitForSize(dir_ / "old.log", newLines.size()), newLines);
    EXPECT_EQ(ReadFile(dir_ / "old.1.log"), oldLines);
}

// Lines of two files interleaved in one pass, with history records among them, land whole and in
// order, each in its own file.
TEST_F(LogManagerTest, InterleavedLinesOfOnePassLandInOrderInTheirOwnFiles) {
    WaitUntilRunning();
    GateSink gate;
    writer_.SetHistorySink(&gate);
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    gate.WaitUntilEntered();  // everything below waits for the same pass

    auto first = AppendFile::Open(dir_ / "first.log");
    auto second = AppendFile::Open(dir_ / "second.log");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string padding(90, 'x');  // 4000 lines of about 100 bytes
    std::string expectedFirst;
    std::string expectedSecond;
    for (int i = 0; i < 2000; ++i) {
        CLogManager::Log(first, "first %d %s\r\n", i, padding.c_str());
        expectedFirst += "first " + std::to_string(i) + " " + padding + "\r\n";
        if (i % 7 == 0) {
            theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
        }
        CLogManager::Log(second, "second %d %s\r\n", i, padding.c_str());
        expectedSecond += "second " + std::to_string(i) + " " + padding + "\r\n";
    }
    gate.Open();
    EXPECT_EQ(WaitForSize(dir_ / "first.log", expectedFirst.size()), expectedFirst);
    EXPECT_EQ(WaitForSize(dir_ / "second.log", expectedSecond.size()), expectedSecond);
    gate.WaitForFlushes(1);
    writer_.SetHistorySink(&sink_);
}

TEST_F(LogManagerTest, RecordsAndLinesOfOnePassFlushTheHistoryOnce) {
    WaitUntilRunning();
    GateSink gate;
    writer_.SetHistorySink(&gate);
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    gate.WaitUntilEntered();  // the writer is held in its first pass

    auto file = AppendFile::Open(dir_ / "h.log");
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    CLogManager::Log(nullptr, "lost\r\n");  // no file: lost, the rest goes on
    CLogManager::Log(file, "kept\r\n");
    theLogQueue.Post(std::make_shared<CQueueItem>(kQueueItemHistoryRecord));
    gate.Open();
    gate.WaitForFlushes(1);
    EXPECT_EQ(WaitForSize(dir_ / "h.log", 6), "kept\r\n");
    EXPECT_EQ(gate.records, 3);
    EXPECT_EQ(gate.flushes, 1);
    writer_.SetHistorySink(&sink_);
}

TEST(LogManagerLifeTest, TheTimerDrainsTheQueueWhenTheWakeUpIsLost) {
    CLogManager writer;
    ASSERT_TRUE(writer.CreateThread());
    // Wait until the writer has targeted the queue, then lose its wake-up message: the queue believes
    // one is pending, so only the one-second timer can drain it.
    auto dir = std::filesystem::temp_directory_path() / ("kelvane-log-timer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = AppendFile::Open(dir / "t.log");
    // Lines logged before the writer has taken the queue are dropped: probe until one lands. Each
    // probe is awaited before the next, so nothing of ours is still queued once one has landed.
    std::size_t size = 0;
    for (int attempt = 0; attempt < 1000 && size == 0; ++attempt) {
        CLogManager::Log(file, "probe\r\n");
        size = WaitForSize(dir / "t.log", 1, 200ms).size();
    }
    ASSERT_GT(size, 0u);
    std::string before = ReadFile(dir / "t.log");
    DWORD ended = 0;
    std::thread([&ended] { ended = GetCurrentThreadId(); }).join();
    theLogQueue.SetTarget(ended, WM_LOG_QUEUE_READY);
    CLogManager::Log(file, "late\r\n");
    EXPECT_EQ(WaitForSize(dir / "t.log", before.size() + 6),
              before + "late\r\n");  // within the timer's second
    writer.Stop();
    EXPECT_TRUE(writer.WaitForExit(10000));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvane
