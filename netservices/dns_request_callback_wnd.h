#pragma once
// CDNSRequestCallbackWnd: the hidden window of the DNS service that asynchronous look-ups report to.
// It is made by the service thread and holds that thread's id; its one handler takes the completion
// message (WM_USER+9: wParam the look-up's handle, the error number in the high 16 bits of lParam)
// and posts it, unchanged, to the service thread.
//
// The platform's look-ups post their completion as a thread message to the thread that the window
// names (StartLookup), which is where the window's handler would forward it; OnMessage is that
// handler, for a completion handed to the window itself. Once destroyed, the window starts nothing
// and forwards nothing.
//
// Threads: Create and Destroy on the service thread; StartLookup, CancelLookup and OnMessage from
// any thread.

#include <atomic>
#include <string>

#include "platform/thread_messages.h"
#include "platform/win_types.h"

namespace kelvane {

class CDNSRequestCallbackWnd {
  public:
    static constexpr UINT WM_LOOKUP_DONE = WM_USER + 9;

    // Makes the window for the calling (service) thread.
    void Create(const std::string& title);
    void Destroy();
    bool IsCreated() const { return m_ThreadId.load() != 0; }
    const std::string& GetTitle() const { return m_Title; }
    DWORD GetThreadId() const { return m_ThreadId.load(); }

    // Starts the look-up of `name`, whose completion comes to the service thread as WM_LOOKUP_DONE.
    // Answers its handle, or 0 when it cannot be started (no window, or every worker busy).
    DWORD StartLookup(const std::string& name);
    // After this returns nothing is posted for `handle`, and its result is dropped; 0 does nothing.
    void CancelLookup(DWORD handle);

    // The window's message handler: WM_LOOKUP_DONE goes on to the service thread; other messages, and
    // everything after Destroy, are dropped. False when nothing was forwarded.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    std::string m_Title;  // service thread only
    std::atomic<DWORD> m_ThreadId{0};
};

}  // namespace kelvane
