#pragma once
// The log writer: one thread (theLogManager) that performs every write of every log line, and of
// every history record, in the order they were queued on theLogQueue. Threads never write log files
// themselves: they format a line with CLogManager::Log, which returns at once.
//
// The writer's pass takes everything queued: a line goes to its file with one write; a history record
// goes to the history sink, which is flushed once at the end of a pass that added a record. A failed
// write loses that line only. No exception ends the writer thread.
//
// When passes run: the queue's message (WM_USER+8) arms a 10 ms batch timer, and the pass runs when it
// fires. Until then the queue's wake-up stays pending, so the sessions that end meanwhile queue their
// lines and records without waking the writer again: under load it wakes once per 10 ms instead of
// once per session. A line therefore reaches its file up to 10 ms after it was logged. The one-second
// timer runs a pass as well (it drains the queue when a wake-up was lost) and syncs the history sink
// to the disk.
//
// Lines logged before the writer has started are dropped. Stop ends the writer after a last pass and
// sync, so every line queued before the writer takes the stop is written, in order; lines queued
// after that are never written.

#include <atomic>
#include <memory>

#include "foundation/locale_thread.h"
#include "foundation/queue_item.h"
#include "foundation/thread_message_queue.h"
#include "platform/append_file.h"

namespace kelvane {

// Receives the history records that reach the writer; the history table fills it in.
class HistorySink {
  public:
    virtual ~HistorySink() = default;
    virtual void AddRecord(const CQueueItem& record) = 0;
    // At the end of a pass that added records.
    virtual void Flush() = 0;
    // Once a second, and once more as the writer ends: what was written goes to the disk.
    virtual void Sync() = 0;
};

// The message that wakes the writer.
inline constexpr UINT WM_LOG_QUEUE_READY = WM_USER + 8;

class CLogManager : public CLocaleThread {
  public:
    CLogManager();

    // Formats a line (printf conventions, the caller adds the line end) and queues it for `file`.
    // Any thread may call it. Text from outside goes in as a "%s" argument.
    static void Log(const std::shared_ptr<AppendFile>& file, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // Asks the writer thread to end once it has handled what reached it before.
    void Stop();

    // Where history records go; not owned, it must outlive the writer. Null (the default) drops them.
    void SetHistorySink(HistorySink* sink) { historySink_ = sink; }

    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

    // Writes out everything queued. Runs on the writer thread.
    virtual void ProcessQueue(WPARAM wParam, LPARAM lParam);

  private:
    void OnQueueReady();
    void OnTimer(UINT_PTR timerId);
    void SyncHistory();

    std::atomic<HistorySink*> historySink_{nullptr};
    // Only the writer thread touches it.
    bool batchTimerArmed_ = false;
};

// Built before main, in this order, and destroyed at process exit.
extern CThreadMessageQueue theLogQueue;
extern CLogManager theLogManager;

}  // namespace kelvane
