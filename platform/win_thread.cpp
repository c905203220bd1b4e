#include "platform/win_thread.h"

#include <algorithm>
#include <system_error>

#include "platform/thread_pool.h"
#include "platform/thread_queue.h"

namespace kelvane {

CWinThread::CWinThread() : queue_(ThreadQueue::Create()) {
    threadId_ = queue_->Id();
}

CWinThread::~CWinThread() {
    if (thread_.joinable()) {
        // An owner that destroys a running thread object has broken its contract; detaching at least
        // keeps the destructor from blocking or terminating the process.
        std::lock_guard lock(stateMutex_);
        if (finished_) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    queue_->Close();
}

bool CWinThread::CreateThread() {
    {
        std::lock_guard lock(stateMutex_);
        if (started_) {
            return false;
        }
        started_ = true;
    }
    try {
        thread_ = std::thread([this] { RunOnThisThread(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(stateMutex_);
        started_ = false;
        return false;
    }
    return true;
}

DWORD CWinThread::Start(std::unique_ptr<CWinThread> thread) {
    if (!thread) {
        return 0;
    }
    CWinThread* object = thread.get();
    {
        std::lock_guard lock(object->stateMutex_);
        if (object->started_) {
            return 0;
        }
        object->started_ = true;
    }
    DWORD id = object->threadId_;
    // A pooled function must be copyable: the object travels in a shared holder and is destroyed on
    // its thread when its run ends.
    auto owned = std::make_shared<std::unique_ptr<CWinThread>>(std::move(thread));
    try {
        ThreadPool::Instance()->Run([owned] {
            (*owned)->RunOnThisThread();
            owned->reset();
        });
    } catch (const std::system_error&) {
        return 0;
    }
    return id;
}

void CWinThread::RunOnThisThread() {
    BindCurrentThreadQueue(queue_);
    int code = -1;
    try {
        code = InitInstance() ? Run() : ExitInstance();
    } catch (...) {
        code = -1;
    }
    queue_->Close();
    std::lock_guard lock(stateMutex_);
    exitCode_ = code;
    finished_ = true;
    ended_.notify_all();
}

bool CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::kelvane::PostThreadMessage(threadId_, message, wParam, lParam);
}

bool CWinThread::WaitForExit(DWORD timeoutMs) {
    std::unique_lock lock(stateMutex_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; })) {
        return false;
    }
    // The thread takes no lock of ours after it has marked itself finished, so joining under the lock
    // is safe and keeps two waiters from joining at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
    return true;
}

int CWinThread::ExitCode() const {
    std::lock_guard lock(stateMutex_);
    return exitCode_;
}

bool CWinThread::InitInstance() {
    return true;
}

int CWinThread::Run() {
    MSG msg;
    while (GetMessage(&msg)) {
        DispatchThreadMessage(msg);
    }
    quitCode_ = static_cast<int>(msg.wParam);
    return ExitInstance();
}

int CWinThread::ExitInstance() {
    return quitCode_;
}

void CWinThread::OnThreadMessage(UINT message, MessageHandler handler) {
    auto found = FindHandler(message);
    if (found != messageMap_.end()) {
        found->second = std::move(handler);
    } else {
        messageMap_.emplace_back(message, std::move(handler));
    }
}

bool CWinThread::DispatchThreadMessage(const MSG& msg) {
    auto found = FindHandler(msg.message);
    if (found == messageMap_.end()) {
        return false;
    }
    found->second(msg.wParam, msg.lParam);
    return true;
}

std::vector<std::pair<UINT, CWinThread::MessageHandler>>::iterator CWinThread::FindHandler(UINT message) {
    return std::find_if(messageMap_.begin(), messageMap_.end(),
                        [message](const auto& entry) { return entry.first == message; });
}

}  // namespace kelvane
