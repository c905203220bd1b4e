#include "foundation/x1_socket_wnd.h"

#include "foundation/foundation_texts.h"
#include "foundation/lookup_workers.h"
#include "foundation/socket_name_services.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/last_error.h"

namespace kelvane {

namespace {

UINT MessageForEvent(DWORD event) {
    switch (event) {
        case FD_ACCEPT:
            return WM_SOCKET_ACCEPT;
        case FD_READ:
            return WM_SOCKET_READ;
        case FD_WRITE:
            return WM_SOCKET_WRITE;
        case FD_CLOSE:
            return WM_SOCKET_CLOSE;
        case FD_CONNECT:
            return WM_SOCKET_CONNECT;
        case FD_OOB:
            return WM_SOCKET_OOB;
        default:
            return 0;
    }
}

}  // namespace

CX1SocketWnd& CX1SocketWnd::Instance() {
    // Pool threads that still end their sessions while the process exits unregister their sockets
    // here.
    static NeverDestroyed<CX1SocketWnd> window;
    return window.Get();
}

void CX1SocketWnd::Create() {
    std::lock_guard lock(m_Mutex);
    if (m_Created) {
        return;
    }
    if (!SocketEventsAttach(*this)) {
        throw X1SocketException(0, foundation_texts::kWindowCreationFailed);
    }
    m_EngineThread = GetCurrentThreadId();
    m_Created = true;
}

bool CX1SocketWnd::IsCreated() const {
    std::lock_guard lock(m_Mutex);
    return m_Created;
}

DWORD CX1SocketWnd::GetEngineThread() const {
    std::lock_guard lock(m_Mutex);
    return m_EngineThread;
}

void CX1SocketWnd::Register(X1Socket& socket, DWORD ownerThread) {
    SOCKET s = socket.GetSocket();
    const bool callback = socket.GetCallback() != nullptr;
    {
        std::lock_guard lock(m_Mutex);
        if (callback) {
            m_ThreadMap.erase(s);
            m_ObjectMap[s] = &socket;
        } else {
            m_ObjectMap.erase(s);
            m_ThreadMap[s] = ownerThread;
        }
    }
    // An owner that registers its own socket has its events reported on its own thread, so that they
    // reach its queue without a hop through the engine thread; callbacks run on the engine thread.
    if (!callback && ownerThread == GetCurrentThreadId()) {
        SocketEventsReportHere(s);
    } else {
        SocketEventsReportOnDispatcher(s);
    }
}

void CX1SocketWnd::Unregister(SOCKET s) {
    std::unique_lock lock(m_Mutex);
    if (GetCurrentThreadId() != m_EngineThread) {
        m_CallbackEnded.wait(lock, [&] { return m_CallbackSocket != s; });
    }
    m_ThreadMap.erase(s);
    m_ObjectMap.erase(s);
}

void CX1SocketWnd::ForgetAndClose(SOCKET s) {
    {
        std::lock_guard lock(m_Mutex);
        m_ThreadMap.erase(s);
        m_ObjectMap.erase(s);
    }
    SocketClose(s);
}

void CX1SocketWnd::OnSocketEvent(SOCKET s, DWORD event, int error) {
    DWORD owner = 0;
    X1Socket* object = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        if (auto found = m_ThreadMap.find(s); found != m_ThreadMap.end()) {
            owner = found->second;
        } else if (GetCurrentThreadId() != m_EngineThread) {
            // An event of the socket's owner thread, picked up before the socket was given a callback:
            // callbacks run on the engine thread alone, which reports the socket's events from now on.
            return;
        } else if (auto registered = m_ObjectMap.find(s); registered != m_ObjectMap.end()) {
            object = registered->second;
            m_CallbackSocket = s;
        } else {
            return;  // not registered (closed, or never given to the window): dropped
        }
    }
    if (object == nullptr) {
        UINT message = MessageForEvent(event);
        if (message == 0) {
            return;
        }
        // A connect's and a close's error go with their message, so that an owner can tell a
        // reset from an orderly end.
        LPARAM lParam = event == FD_CONNECT || event == FD_CLOSE ? static_cast<LPARAM>(error) : 0;
        if (!PostThreadMessage(owner, message, s, lParam) && GetLastError() == ERROR_INVALID_THREAD_ID) {
            // The owner has ended without closing its socket; nobody else will.
            ForgetAndClose(s);
        }
        return;
    }
    RunCallback(*object, s, event, error);
    std::lock_guard lock(m_Mutex);
    m_CallbackSocket = INVALID_SOCKET;
    m_CallbackEnded.notify_all();
}

void CX1SocketWnd::RunCallback(X1Socket& object, SOCKET s, DWORD event, int error) {
    try {
        if (object.GetSocket() == INVALID_SOCKET) {
            ForgetAndClose(s);
        } else if (object.GetCallback() != nullptr) {
            object.GetCallback()(object.GetCallbackParameter(), &object, event);
        } else if (event == FD_READ) {
            object.OnReceive(error);
        } else if (event == FD_WRITE) {
            object.OnSend(error);
        } else if (event == FD_ACCEPT) {
            object.OnAccept(error);
        } else if (event == FD_CLOSE) {
            object.OnClose(error);
        }
    } catch (...) {
        // A handler's failure never reaches the engine thread's loop.
    }
}

bool CX1SocketWnd::StartHostLookup(DWORD address, SOCKET s) {
    std::uint64_t id;
    {
        std::lock_guard lock(m_Mutex);
        id = m_NextLookup++;
        m_LookupMap[id] = CX1HostLookup{address, s, GetCurrentThreadId()};
    }
    // The system's address look-up blocks, so it runs on one of the look-up workers; its answer is
    // finished on the engine thread. The work holds nothing of ours but its copies.
    const bool queued = LookupWorkers::Instance().Submit([id, address] {
        std::string name;
        int error = SocketResolveAddress(SocketAddressFromHostOrder(address), &name);
        SocketEventsRunOnDispatcher(
            [id, error, name] { CX1SocketWnd::Instance().OnHostLookupDone(id, error, name); });
    });
    if (!queued) {
        // Too many look-ups wait already: this client goes without its name.
        std::lock_guard lock(m_Mutex);
        m_LookupMap.erase(id);
        return false;
    }
    return true;
}

void CX1SocketWnd::OnHostLookupDone(std::uint64_t id, int error, const std::string& name) {
    CX1HostLookup lookup;
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_LookupMap.find(id);
        if (found == m_LookupMap.end()) {
            return;
        }
        lookup = found->second;
        m_LookupMap.erase(found);
    }
    if (error != 0) {
        return;  // a failed look-up is silent
    }
    try {
        CurrentSocketNameCache().AddReverseName(name, lookup.address);
    } catch (...) {
        return;
    }
    PostThreadMessage(lookup.thread, WM_SOCKET_LOOKUP_DONE, lookup.socket, 0);
}

}  // namespace kelvane
