#include "foundation/log_manager.h"

#include <cstdarg>

#include "foundation/format.h"

namespace kelvane {

// One translation unit holds both, so the queue is built before the writer and outlives it.
CThreadMessageQueue theLogQueue;
CLogManager theLogManager;

namespace {

constexpr UINT_PTR kDrainTimerId = 1;
constexpr UINT kDrainPeriodMs = 1000;
constexpr UINT_PTR kBatchTimerId = 2;
constexpr UINT kBatchPeriodMs = 10;

}  // namespace

CLogManager::CLogManager() {
    OnThreadMessage(WM_LOG_QUEUE_READY, [this](WPARAM, LPARAM) { OnQueueReady(); });
    OnThreadMessage(WM_TIMER, [this](WPARAM timerId, LPARAM) { OnTimer(static_cast<UINT_PTR>(timerId)); });
}

void CLogManager::OnQueueReady() {
    // The pass waits for the batch timer; the queue's wake-up stays pending until the pass empties it.
    if (!batchTimerArmed_) {
        batchTimerArmed_ = SetTimer(kBatchTimerId, kBatchPeriodMs) != 0;
        if (!batchTimerArmed_) {
            ProcessQueue(0, 0);
        }
    }
}

void CLogManager::OnTimer(UINT_PTR timerId) {
    if (timerId == kBatchTimerId) {
        KillTimer(kBatchTimerId);
        batchTimerArmed_ = false;
        ProcessQueue(0, 0);
    } else if (timerId == kDrainTimerId) {
        ProcessQueue(0, 0);
        SyncHistory();
    }
}

void CLogManager::SyncHistory() {
    if (HistorySink* sink = historySink_) {
        sink->Sync();
    }
}

void CLogManager::Log(const std::shared_ptr<AppendFile>& file, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    FormatV(text, format, args);
    va_end(args);
    theLogQueue.Post(std::make_shared<CLogEntry>(file, std::move(text)));
}

void CLogManager::Stop() {
    PostThreadMessage(WM_QUIT, 0, 0);
}

bool CLogManager::InitInstance() {
    theLogQueue.SetTarget(0, WM_LOG_QUEUE_READY);
    SetTimer(kDrainTimerId, kDrainPeriodMs);
    return true;
}

int CLogManager::Run() {
    MSG msg;
    try {
        while (GetMessage(&msg)) {
            try {
                DispatchThreadMessage(msg);
            } catch (...) {
                // One failed pass must not end the writer; what is still queued waits for the next.
            }
        }
    } catch (...) {
        return -1;
    }
    SetQuitCode(static_cast<int>(msg.wParam));
    // What was queued before the stop and still waits for the batch timer is written now.
    try {
        ProcessQueue(0, 0);
        SyncHistory();
    } catch (...) {
        // As in every other pass: what failed is lost, the writer still ends as asked.
    }
    return ExitInstance();
}

int CLogManager::ExitInstance() {
    return 0;
}

void CLogManager::ProcessQueue(WPARAM, LPARAM) {
    HistorySink* sink = historySink_;
    bool recordAdded = false;
    while (std::shared_ptr<CQueueItem> item = theLogQueue.Pop()) {
        if (item->m_nType == kQueueItemLogLine) {
            auto* entry = dynamic_cast<CLogEntry*>(item.get());
            if (entry != nullptr && entry->m_File) {
                entry->m_File->Write(entry->m_Text);
            }
        } else if (item->m_nType == kQueueItemHistoryRecord && sink != nullptr) {
            sink->AddRecord(*item);
            recordAdded = true;
        }
    }
    if (recordAdded) {
        sink->Flush();
    }
}

}  // namespace kelvane
