#include "engine/udp_service.h"

#include <vector>

#include "engine/engine_texts.h"
#include "engine/udp_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CUDPService, CService, 1)

namespace texts = engine_texts;

namespace {

// The longest the stop waits for a service thread: it ends as soon as it takes its WM_QUIT, after
// the datagrams and session ends queued before it.
constexpr DWORD kThreadEndWaitMs = 60000;

}  // namespace

CUDPService::CUDPService() {
    OnThreadMessage(WM_SESSION_ENDED,
                    [this](WPARAM key, LPARAM) { DeleteEndedSession(static_cast<DWORD>(key)); });
}

CUDPService::~CUDPService() {
    try {
        ShutDown();
    } catch (...) {
    }
}

void CUDPService::StartUp() {
    std::unique_lock lock(m_StartedMutex);
    m_Started = false;
    if (m_ThreadCreated) {
        return;  // the thread runs for the whole life of the service
    }
    lock.unlock();
    if (!CreateThread()) {
        return;
    }
    lock.lock();
    m_ThreadCreated = true;
    m_StartedEvent.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [this] { return m_Started; });
}

void CUDPService::ShutDown() {
    {
        std::lock_guard lock(m_StartedMutex);
        if (!m_ThreadCreated) {
            return;
        }
    }
    if (GetCurrentThreadId() == ThreadId()) {
        PostQuitMessage(0);  // from a handler of the service's own thread: it ends after this one
        return;
    }
    PostThreadMessage(WM_QUIT, 0, 0);
    WaitForExit(kThreadEndWaitMs);
}

void CUDPService::AddSession(std::unique_ptr<CUDPSession> session) {
    std::unique_ptr<CUDPSession> replaced;
    std::lock_guard lock(m_SessionsMutex);
    auto& entry = m_Sessions[session->GetKey()];
    replaced = std::move(entry);
    entry = std::move(session);
}

void CUDPService::RemoveSession(DWORD key) {
    // Deleted here, outside the lock: its sockets unregister and close.
    TakeSession(key).reset();
}

std::unique_ptr<CUDPSession> CUDPService::TakeSession(DWORD key) {
    std::lock_guard lock(m_SessionsMutex);
    auto found = m_Sessions.find(key);
    if (found == m_Sessions.end()) {
        return nullptr;
    }
    std::unique_ptr<CUDPSession> taken = std::move(found->second);
    m_Sessions.erase(found);
    return taken;
}

CUDPSession* CUDPService::FindSession(DWORD key) {
    std::lock_guard lock(m_SessionsMutex);
    auto found = m_Sessions.find(key);
    return found == m_Sessions.end() ? nullptr : found->second.get();
}

std::size_t CUDPService::GetSessionCount() const {
    std::lock_guard lock(m_SessionsMutex);
    return m_Sessions.size();
}

void CUDPService::SessionEnded(CUDPSession& session) {
    // When the thread has ended already, its exit deleted every session it held.
    PostThreadMessage(WM_SESSION_ENDED, session.GetKey(), 0);
}

void CUDPService::DeleteEndedSession(DWORD key) {
    RemoveSession(key);
}

bool CUDPService::InitInstance() {
    try {
        OnThreadStart();
        if (m_Enabled != 0) {
            Start();  // the listening sockets now belong to this thread
        }
    } catch (...) {
        // The thread still serves: its messages include the ends of sessions and the stop.
        Log(kLogError, "%s", texts::kUDPRunIgnoring);
    }
    SetStarted();
    return true;
}

void CUDPService::SetStarted() {
    std::lock_guard lock(m_StartedMutex);
    m_Started = true;
    m_StartedEvent.notify_all();
}

int CUDPService::Run() {
    MSG msg;
    try {
        while (GetMessage(&msg)) {
            try {
                DispatchThreadMessage(msg);
            } catch (...) {
                Log(kLogError, "%s", texts::kUDPRunIgnoring);
            }
        }
        SetQuitCode(static_cast<int>(msg.wParam));
    } catch (...) {
        Log(kLogError, "%s", texts::kUDPRunTerminating);
    }
    return ExitInstance();
}

int CUDPService::ExitInstance() {
    try {
        OnThreadExit();
    } catch (...) {
    }
    try {
        Stop();
    } catch (...) {
    }
    EndRemainingSessions();
    return CService::ExitInstance();
}

void CUDPService::EndRemainingSessions() {
    // The engine's stop has ended every session before it shuts the service down; a service shut
    // down on its own ends what is left here, on the thread that owns the sessions' sockets.
    std::vector<CUDPSession*> live;
    {
        std::lock_guard lock(m_SessionsMutex);
        for (auto& [key, session] : m_Sessions) {
            live.push_back(session.get());
        }
    }
    for (CUDPSession* session : live) {
        session->Terminate(kEndNormal);
    }
    std::unordered_map<DWORD, std::unique_ptr<CUDPSession>> remaining;
    {
        std::lock_guard lock(m_SessionsMutex);
        remaining.swap(m_Sessions);
    }
}

}  // namespace kelvane
