#include "engine/tcp_session.h"

#include <mutex>

#include "engine/kelvane_engine.h"
#include "engine/machine.h"
#include "engine/machine_texts.h"
#include "foundation/address_helpers.h"
#include "foundation/socket_name_services.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTCPSession, CSession, 1)

namespace texts = machine_texts;

CTCPSession::CTCPSession(SOCKET accepted) : m_AcceptedHandle(accepted) {
    OnThreadMessage(WM_SOCKET_READ, [this](WPARAM w, LPARAM l) { OnRead(w, l); });
    OnThreadMessage(WM_SOCKET_CLOSE, [this](WPARAM w, LPARAM l) { OnClose(w, l); });
    OnThreadMessage(WM_SOCKET_LOOKUP_DONE, [this](WPARAM w, LPARAM l) { OnHostNameLookup(w, l); });
}

CTCPSession::~CTCPSession() {
    if (m_AcceptedHandle != INVALID_SOCKET) {
        SocketClose(m_AcceptedHandle);
    }
}

void CTCPSession::RouteAcceptEvents() {
    OnThreadMessage(WM_SOCKET_ACCEPT, [this](WPARAM w, LPARAM l) { OnAccept(w, l); });
}

bool CTCPSession::StartSession(std::unique_ptr<CTCPSession> session) {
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
}

bool CTCPSession::InitInstance() {
    try {
        StartOnThread();
    } catch (const X1SocketException& failure) {
        try {
            m_ClientSocket.Close();
        } catch (const X1SocketException&) {
        }
        LogService(kServiceLogError, texts::kInitSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kInitUnknownFailure);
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
