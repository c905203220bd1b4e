/*
 * Turns connections waiting on a listening socket into running sessions, and stores and loads the
 * service's settings. An accept event enters through CTCPServiceSocketCallback and starts a loop
 * that builds, configures and starts one session per connection. A false answer from
 * AcceptConnection stops that loop, while a connection that was taken but could not be served
 * still answers true. The count of failed accepts lasts from one event to the next.
 */
#include "engine/tcp_service.h"

#include <exception>

#include "engine/engine_texts.h"
#include "engine/tcp_session.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"
#include "platform/socket_errors.h"
#include "platform/socket_events.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTCPService, CService, 1)

namespace texts = engine_texts;

void CTCPService::Serialize(CArchive& ar) {
    CService::Serialize(ar);
    // Serialize, Save and Load all use this row table, so a changed row affects all three.
    SerializeSettings<TCPServiceSettings>(ar, *this, TCPServiceSettingRows());
}

void CTCPService::StartUp() {
    if (m_Enabled != 0) {
        Start();
    }
}

void CTCPService::ShutDown() {
    Stop();
}

void CTCPService::Save(const std::string& keyPath) {
    CService::Save(keyPath);
    SaveSettings<TCPServiceSettings>(keyPath.c_str(), *this, TCPServiceSettingRows());
}

void CTCPService::Load(const std::string& keyPath) {
    CService::Load(keyPath);
    LoadSettings<TCPServiceSettings>(keyPath.c_str(), *this, TCPServiceSettingRows());
}

std::unique_ptr<CTCPSession> CTCPService::CreateSession(SOCKET) {
    return nullptr;
}

X1SocketCallback CTCPService::AcceptCallback() {
    return &CTCPServiceSocketCallback;
}

// On the accept path this runs before the session's thread exists, so its handlers start with the
// settings complete.
void CTCPService::ConfigureSession(CTCPSession& session) {
    session.CopyNonProxySettings(*this);
    session.SetRightsFromService(*this);
    session.SetLogTargetFromService(*this);
    session.SetOutgoingInterfaceFromService(*this);
    session.SetTimeout(m_TimeOutSessions != 0, m_SessionTimeout);
    session.CopyProxySettings(*this);
}

bool CTCPService::AcceptConnection(X1Socket& listenSocket) {
    try {
        SOCKET accepted = INVALID_SOCKET;
        try {
            accepted = listenSocket.AcceptWaiting();
        } catch (const X1SocketException& failure) {
            // Caught here because the outer handlers go on to return true: an accept that kept
            // failing would then keep the caller's loop running.
            NoteAcceptFailure(failure.GetCode());
            return false;
        }
        if (accepted == INVALID_SOCKET) {
            return false;  // nothing more is waiting
        }
        NoteAcceptSuccess();
        std::unique_ptr<CTCPSession> session = CreateSession(accepted);
        if (session == nullptr) {
            // Nobody serves the connection: close it rather than leave the client waiting.
            SocketClose(accepted);
            return true;
        }
        ConfigureSession(*session);
        CTCPSession::StartSession(std::move(session));
    } catch (const X1SocketException&) {
        Log(kLogError, "%s", texts::kAcceptSocketFailure);
    } catch (const std::exception&) {
        Log(kLogError, "%s", texts::kAcceptLibraryFailure);
    } catch (...) {
        Log(kLogError, "%s", texts::kAcceptUnknownFailure);
    }
    return true;
}

void CTCPService::AcceptWaitingConnections(X1Socket& listenSocket) {
    // One event takes the whole queue: a burst need not wait for a round through the dispatcher for
    // each of its connections. The loop ends at the first accept that finds nothing or fails.
    while (listenSocket.GetSocket() != INVALID_SOCKET && AcceptConnection(listenSocket)) {
    }
}

void CTCPService::NoteAcceptFailure(int code) {
    m_LastAcceptError = code;
    // Of three failures in a row only the first finds 0 and logs; the recovery line then reports 3
    // with the latest code.
    if (m_AcceptFailures++ == 0) {
        Log(kLogError, texts::kAcceptFailing, static_cast<unsigned>(code));
    }
}

void CTCPService::NoteAcceptSuccess() {
    if (m_AcceptFailures == 0) {
        return;
    }
    Log(kLogError, texts::kAcceptRecovered, static_cast<unsigned>(m_AcceptFailures),
        static_cast<unsigned>(m_LastAcceptError));
    m_AcceptFailures = 0;
}

void CTCPServiceSocketCallback(void* parameter, X1Socket* socket, DWORD event) {
    if (event != FD_ACCEPT || parameter == nullptr || socket == nullptr) {
        return;
    }
    // A cast from void* adjusts no address, so the registered parameter has to be the address of
    // the CTCPService object itself.
    static_cast<CTCPService*>(parameter)->AcceptWaitingConnections(*socket);
}

}  // namespace kelvane
