/*
 * Ties DNS look-ups to one thread: a nonzero thread id, held in an atomic, stands for the window's
 * existence, and both starting a look-up and forwarding a completion depend on it.
 */
#include "netservices/dns_request_callback_wnd.h"

#include "platform/async_host_lookup.h"

namespace kelvane {

void CDNSRequestCallbackWnd::Create(const std::string& title) {
    m_Title = title;
    m_ThreadId = GetCurrentThreadId();
}

void CDNSRequestCallbackWnd::Destroy() {
    m_ThreadId = 0;
}

DWORD CDNSRequestCallbackWnd::StartLookup(const std::string& name) {
    // Read once, so that the test and the call use the same id even if Destroy clears it in
    // between.
    const DWORD thread = m_ThreadId.load();
    if (thread == 0) {
        return 0;
    }
    return AsyncHostLookup::Instance().Start(name, thread, WM_LOOKUP_DONE);
}

void CDNSRequestCallbackWnd::CancelLookup(DWORD handle) {
    if (handle != 0) {
        AsyncHostLookup::Instance().Cancel(handle);
    }
}

bool CDNSRequestCallbackWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD thread = m_ThreadId.load();
    if (message != WM_LOOKUP_DONE || thread == 0) {
        return false;
    }
    return PostThreadMessage(thread, message, wParam, lParam);
}

}  // namespace kelvane
