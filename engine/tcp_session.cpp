#include "engine/tcp_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/machine.h"
#include "foundation/address_helpers.h"
#include "foundation/socket_name_services.h"
#include "foundation/x1_socket_exception.h"
#include "platform/never_destroyed.h"
#include "platform/socket_api.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTCPSession, CSession, 1)

namespace texts = engine_texts;

namespace {

// The session threads that StartSession has handed a session to and whose session still exists.
// Never destroyed: pool threads may still end their sessions while the process exits.
struct SessionThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

SessionThreads& RunningSessionThreads() {
    static NeverDestroyed<SessionThreads> threads;
    return threads.Get();
}

// Whether the current thread runs a session now.
thread_local bool onSessionThread = false;

}  // namespace

CTCPSession::CTCPSession(SOCKET accepted) : m_AcceptedHandle(accepted) {
    OnThreadMessage(WM_SOCKET_READ, [this](WPARAM w, LPARAM l) { OnRead(w, l); });
    OnThreadMessage(WM_SOCKET_CLOSE, [this](WPARAM w, LPARAM l) { OnClose(w, l); });
    OnThreadMessage(WM_SOCKET_LOOKUP_DONE, [this](WPARAM w, LPARAM l) { OnHostNameLookup(w, l); });
}

CTCPSession::~CTCPSession() {
    if (m_AcceptedHandle != INVALID_SOCKET) {
        SocketClose(m_AcceptedHandle);
    }
    if (m_RanOnThread) {
        onSessionThread = false;
    }
    if (m_CountedThread) {
        SessionThreads& threads = RunningSessionThreads();
        std::lock_guard lock(threads.mutex);
        --threads.running;
        threads.ended.notify_all();
    }
}

bool CTCPSession::WaitForSessionThreads(DWORD timeoutMs) {
    SessionThreads& threads = RunningSessionThreads();
    const std::size_t own = onSessionThread ? 1 : 0;
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return threads.running <= own; });
}

void CTCPSession::RouteAcceptEvents() {
    OnThreadMessage(WM_SOCKET_ACCEPT, [this](WPARAM w, LPARAM l) { OnAccept(w, l); });
}

bool CTCPSession::StartSession(std::unique_ptr<CTCPSession> session) {
    {
        SessionThreads& threads = RunningSessionThreads();
        std::lock_guard lock(threads.mutex);
        ++threads.running;
        session->m_CountedThread = true;
    }
    session->Start();
    // When no thread can be made, Start deletes the session, and its destructor closes the accepted
    // connection, so the client is not left waiting on a connection nobody serves.
    return CWinThread::Start(std::move(session)) != 0;
}

void CTCPSession::Start() {
    CSession::Start();
}

void CTCPSession::OnTerminate(DWORD code) {
    ReleaseSocket(m_ClientSocket, ThreadId());
    CSession::OnTerminate(code);
    // Last: once its thread has the message, the session may be deleted.
    PostThreadMessage(WM_QUIT, code, 0);
}

bool CTCPSession::UsesLocalAddress(const std::string& address) {
    if (!m_ClientSocket.IsConnected()) {
        return false;
    }
    if (m_LocalAddress.empty()) {
        m_LocalAddress = m_ClientSocket.GetLocalAddress();
    }
    return m_LocalAddress == address;
}

void CTCPSession::OnAccept(WPARAM, LPARAM) {}
void CTCPSession::OnRead(WPARAM, LPARAM) {}
void CTCPSession::OnWrite(WPARAM, LPARAM) {}
void CTCPSession::OnClose(WPARAM, LPARAM) {}

void CTCPSession::OnHostNameLookup(WPARAM wParam, LPARAM) {
    try {
        if (wParam != m_ClientSocket.GetSocket()) {
            return;
        }
        std::string name;
        if (!CurrentSocketNameCache().LookupName(StringToHostAddress(m_ClientAddress), name)) {
            return;
        }
        // Through the table: the machine may have been deleted since the session joined it.
        CMachineMap& machines = theEngine.Machines();
        std::lock_guard lock(machines);
        if (CMachine* machine = machines.FindMachineOf(*this)) {
            machine->SetDNSName(name);
            theEngine.Framework().Events().NotifyMachineChanged(machine->GetAddress());
        }
    } catch (...) {
        // A name that cannot be taken leaves the machine as it is.
    }
}

void CTCPSession::StartOnThread() {
    m_ClientSocket.Attach(m_AcceptedHandle);
    m_AcceptedHandle = INVALID_SOCKET;
    if (!m_HandedInput.empty()) {
        m_ClientSocket.Unread(m_HandedInput);
        m_HandedInput.clear();
    }
    SetClient(m_ClientSocket.GetPeerAddress(), m_ClientSocket.GetPeerPort());
    m_LocalAddress = m_ClientSocket.GetLocalAddress();
    if (m_Id == 0) {
        if (!theEngine.AllocateMachine(*this)) {
            return;  // ended by the admission; its WM_QUIT ends the thread
        }
        theEngine.Framework().Events().NotifySessionAdded(*this);
    }
    LogUser(kAuditCreated, "%s", "");
    LogService(kServiceLogCreated, "%s", "");
    if (!CheckAccess(true)) {
        return;
    }
    m_ClientSocket.SetEventMask(FD_READ | FD_CLOSE);
    m_ClientSocket.AsyncSelect();
    Initialize();
    if (m_ClientSocket.UnreadCount() > 0) {
        // The socket announces only what it holds itself.
        PostThreadMessage(WM_SOCKET_READ, static_cast<WPARAM>(m_ClientSocket.GetSocket()), 0);
    }
}

bool CTCPSession::InitInstance() {
    return StartGuarded(texts::kInitSocketFailure, texts::kInitUnknownFailure);
}

bool CTCPSession::StartGuarded(const char* socketFailureLine, const char* unknownFailureLine) {
    m_RanOnThread = true;
    onSessionThread = true;
    try {
        StartOnThread();
    } catch (const X1SocketException& failure) {
        try {
            m_ClientSocket.Close();
        } catch (const X1SocketException&) {
        }
        LogService(kServiceLogError, socketFailureLine, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", unknownFailureLine);
        Terminate(kEndRefused);
    }
    // Every path that ends the session has posted WM_QUIT, so Run ends at once after a failure.
    return true;
}

int CTCPSession::Run() {
    MSG msg;
    try {
        while (GetMessage(&msg)) {
            DispatchThreadMessage(msg);
        }
        SetQuitCode(static_cast<int>(msg.wParam));
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kRunUnknownFailure);
        Terminate(kEndRefused);
    }
    return ExitInstance();
}

int CTCPSession::ExitInstance() {
    try {
        OnExit();
    } catch (...) {
    }
    // A thread that ends without its session having ended (a stray WM_QUIT) must not leave the
    // session in its machine once the object is gone.
    if (!IsTerminated()) {
        Terminate(kEndRefused);
    }
    return CSession::ExitInstance();
}

}  // namespace kelvane
