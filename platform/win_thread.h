#pragma once
// A thread object with its own message queue and a message map, the base of every thread of the
// engine. The queue and the thread id exist from the object's construction, so a message posted
// before the thread runs is kept; once the thread has ended, posts to its id fail with
// ERROR_INVALID_THREAD_ID, and the id is never given to another thread.
//
// Life of the thread: InitInstance; when it answers true, Run (by default: take messages and dispatch
// them through the message map until WM_QUIT); then ExitInstance, whose answer is the exit code. An
// exception that escapes these ends the thread with exit code -1; it never ends the process.
//
// Ownership: a thread started with CreateThread belongs to its owner (a static object, a member), who
// must see it end (WaitForExit) before destroying it. A thread handed over to Start belongs to its
// own thread and is destroyed there when the thread ends.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_messages.h"

namespace kelvane {

class ThreadQueue;

class CWinThread {
  public:
    CWinThread();
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Runs this object on a new thread; the caller keeps ownership. False when it was started before
    // or the system could not make a thread.
    bool CreateThread();

    // Runs `thread` on a new thread that owns it. Answers its thread id, or 0 when no thread could be
    // made (the object is then destroyed here).
    static DWORD Start(std::unique_ptr<CWinThread> thread);

    DWORD ThreadId() const { return threadId_; }
    bool PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) const;

    // Waits until the thread has ended; true when it has. Only for threads started with CreateThread.
    bool WaitForExit(DWORD timeoutMs);
    // The exit code once the thread has ended.
    int ExitCode() const;

    // The thread's steps; they run on the thread itself.
    virtual bool InitInstance();
    virtual int Run();
    // Answers the exit code: by default the code that came with WM_QUIT.
    virtual int ExitInstance();

  protected:
    using MessageHandler = std::function<void(WPARAM, LPARAM)>;

    // The message map: `handler` runs on the thread for each `message`. Set up in the constructor.
    void OnThreadMessage(UINT message, MessageHandler handler);
    // Runs the handler of msg.message; false when the map has none.
    bool DispatchThreadMessage(const MSG& msg);
    // Remembers WM_QUIT's exit code for ExitInstance; for Run overrides.
    void SetQuitCode(int code) { quitCode_ = code; }

  private:
    void RunOnThisThread();
    std::vector<std::pair<UINT, MessageHandler>>::iterator FindHandler(UINT message);

    DWORD threadId_;
    std::shared_ptr<ThreadQueue> queue_;
    // A handful of entries, looked through in order: a hash map would take a node for each and a bucket
    // array besides, in every thread object. Filled only by the constructors, so no entry moves while
    // its handler runs.
    std::vector<std::pair<UINT, MessageHandler>> messageMap_;
    int quitCode_ = 0;

    std::thread thread_;
    mutable std::mutex stateMutex_;
    std::condition_variable ended_;
    bool started_ = false;
    bool finished_ = false;
    int exitCode_ = 0;
};

}  // namespace kelvane
