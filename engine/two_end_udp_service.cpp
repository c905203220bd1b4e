/*
 * Sorts arriving datagrams by the socket they came on and hands each to its sender's session. A
 * session is found by its client's address and port when the client sends, and by its server
 * socket's handle when the server answers. A client datagram stays in m_Buffer while a new session
 * is built and judged, then goes to RelayToServer. An end drops the peer entry at once but leaves
 * deletion to a later message, so a session ended inside a handler still exists until that handler
 * returns.
 */
#include "engine/two_end_udp_service.h"

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/two_end_udp_session.h"
#include "foundation/format.h"
#include "foundation/x1_socket_exception.h"
#include "foundation/x1_socket_wnd.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTwoEndUDPService, CUDPService, 1)

namespace texts = engine_texts;

namespace {

// Runs one step of `session`'s work; a failure ends that session with code 1, the service goes on.
template <class Step>
void InSession(CSession& session, Step&& step) {
    try {
        step();
    } catch (const X1SocketException& failure) {
        session.LogService(kServiceLogDebug, "%s", failure.GetText().c_str());
        session.Terminate(kEndRefused);
    } catch (...) {
        session.Terminate(kEndRefused);
    }
}

// A socket whose session has gone: its handle is never given to another socket, so a stale one
// closes nothing.
void CloseOrphanedSocket(SOCKET socket) {
    CX1SocketWnd::Instance().Unregister(socket);
    SocketClose(socket);
}

}  // namespace

CTwoEndUDPService::CTwoEndUDPService() {
    m_TypeId = 1;
    OnThreadMessage(WM_SOCKET_READ, [this](WPARAM wParam, LPARAM lParam) { OnRead(wParam, lParam); });
}

CTwoEndUDPService::~CTwoEndUDPService() {
    // Before Peers goes: the thread may still be ending sessions.
    try {
        // The base destructor shuts down too, but by then a queued end would no longer reach this
        // class's DeleteEndedSession.
        ShutDown();
    } catch (...) {
    }
}

std::unique_ptr<CTwoEndUDPSession> CTwoEndUDPService::CreateSession(CTwoEndUDPService&, SOCKET) {
    return nullptr;
}

std::string CTwoEndUDPService::PeerKey(const std::string& address, DWORD port) {
    std::string key;
    FormatString(key, texts::kPeerKey, address.c_str(), static_cast<unsigned>(port));
    return key;
}

void CTwoEndUDPService::OnRead(WPARAM wParam, LPARAM) {
    try {
        const auto socket = static_cast<SOCKET>(wParam);
        if (X1Socket* listenSocket = FindListenSocket(socket)) {
            OnClientDatagram(*listenSocket);
        } else {
            OnServerDatagram(socket);
        }
    } catch (const X1SocketException& failure) {
        Log(kLogError, texts::kUDPOnReadSocketFailure, failure.GetText().c_str());
    } catch (...) {
        Log(kLogError, "%s", texts::kUDPOnReadUnknownFailure);
    }
}

void CTwoEndUDPService::OnClientDatagram(X1Socket& listenSocket) {
    std::string address;
    WORD port = 0;
    m_ReceivedLength = static_cast<DWORD>(
        listenSocket.ReceiveFrom(m_Buffer.data(), static_cast<int>(kBufferSize), address, port));
    if (m_ReceivedLength == 0) {
        return;  // nothing was waiting, or an empty datagram: nobody to relay for
    }
    CTwoEndUDPSession* session = FindPeer(address, port);
    if (session == nullptr) {
        session = StartRelaySession(listenSocket.GetSocket(), address, port);
    }
    // Another thread can end the session after FindPeer returned it. The object is still there,
    // since deletion happens on this thread, and the datagram is dropped.
    if (session == nullptr || session->IsTerminated()) {
        return;
    }
    InSession(*session, [&] { session->RelayToServer(m_Buffer.data(), m_ReceivedLength); });
}

CTwoEndUDPSession* CTwoEndUDPService::StartRelaySession(SOCKET serviceSocket, const std::string& address,
                                                        WORD port) {
    std::unique_ptr<CTwoEndUDPSession> made = CreateSession(*this, serviceSocket);
    if (made == nullptr) {
        return nullptr;
    }
    CTwoEndUDPSession& session = *made;
    session.SetRightsFromService(*this);
    session.SetLogTargetFromService(*this);
    session.SetOutgoingInterfaceFromService(*this);
    session.SetTimeout(m_TimeOutSessions != 0, m_SessionTimeout);
    session.SetClient(address, port);
    session.CreateServerSocket();  // a failure deletes the session here, before anyone knows it
    // Comes after SetClient and CreateServerSocket, which supply the keys of the two tables, and
    // before admission, so that a refused session is already registered and leaves by the usual
    // end and deletion.
    RegisterSession(std::move(made));
    bool relay = false;
    InSession(session, [&] {
        if (!TheEngineContext().AdmitSession(session)) {
            return;  // ended by the admission
        }
        session.LogUser(kAuditCreated, "%s", "");
        session.LogService(kServiceLogCreated, "%s", "");
        TheEngineContext().Events().NotifySessionAdded(session);
        relay = session.ProcessFirstDatagram();
        if (!relay) {
            // A refused sender keeps no session: its next datagram is judged anew.
            session.Terminate(kEndRefused);
        }
    });
    // relay is still false when the admission refused or a step threw, because InSession swallows
    // the exception and returns nothing.
    return relay ? &session : nullptr;
}

void CTwoEndUDPService::OnServerDatagram(SOCKET socket) {
    auto* session = dynamic_cast<CTwoEndUDPSession*>(FindSession(static_cast<DWORD>(socket)));
    if (session == nullptr) {
        CloseOrphanedSocket(socket);
        return;
    }
    if (session->IsTerminated()) {
        return;  // its socket closes with it, once its end reaches this thread
    }
    InSession(*session, [&] { session->RelayToClient(); });
}

void CTwoEndUDPService::RegisterSession(std::unique_ptr<CTwoEndUDPSession> session) {
    std::lock_guard lock(m_PeersMutex);
    // The pointer is read before the move below empties `session`. The Peers lock stays held while
    // AddSession takes the sessions lock, the order UnregisterSession follows too.
    m_Peers[PeerKey(session->m_ClientAddress, session->m_ClientPort)] = session.get();
    AddSession(std::move(session));
}

void CTwoEndUDPService::UnregisterSession(CTwoEndUDPSession& session) {
    std::unique_ptr<CUDPSession> taken;
    {
        std::lock_guard lock(m_PeersMutex);
        ForgetPeerLocked(session);
        taken = TakeSession(session.GetKey());
    }
    // Deleted outside both locks.
}

CTwoEndUDPSession* CTwoEndUDPService::FindPeer(const std::string& address, DWORD port) {
    std::lock_guard lock(m_PeersMutex);
    auto found = m_Peers.find(PeerKey(address, port));
    return found == m_Peers.end() ? nullptr : found->second;
}

std::size_t CTwoEndUDPService::GetPeerCount() const {
    std::lock_guard lock(m_PeersMutex);
    return m_Peers.size();
}

void CTwoEndUDPService::SessionEnded(CUDPSession& session) {
    {
        std::lock_guard lock(m_PeersMutex);
        // Must precede the base call: once that has posted its message, the service thread may
        // delete the session, whose client fields are read here.
        ForgetPeerLocked(session);
    }
    CUDPService::SessionEnded(session);
}

void CTwoEndUDPService::DeleteEndedSession(DWORD key) {
    // The message carries a key, not a pointer, so for a session already deleted this gives null
    // and RemoveSession then finds nothing to do.
    if (auto* session = dynamic_cast<CTwoEndUDPSession*>(FindSession(key))) {
        UnregisterSession(*session);
    } else {
        RemoveSession(key);
    }
}

void CTwoEndUDPService::ForgetPeerLocked(CUDPSession& session) {
    auto found = m_Peers.find(PeerKey(session.m_ClientAddress, session.m_ClientPort));
    if (found != m_Peers.end() && found->second == &session) {
        m_Peers.erase(found);
    }
}

}  // namespace kelvane
