/*
 * Supplies a relayed sender's server-side socket and the reporting of its server address. The
 * relaying itself is left to derived classes: the versions here refuse the first datagram and move
 * nothing. CreateServerSocket has to run before the service registers the session, because it sets
 * the key under which server answers find it.
 */
#include "engine/two_end_udp_session.h"

#include "engine/kelvane_engine.h"
#include "engine/two_end_udp_service.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CTwoEndUDPSession, CUDPSession, 1)

namespace {

// Every kind of interface may lead towards a relay's server.
constexpr DWORD kAnyInterfaceKind = 7;

}  // namespace

CTwoEndUDPSession::CTwoEndUDPSession(CTwoEndUDPService& service, SOCKET serviceSocket)
    : CUDPSession(&service, serviceSocket) {}

bool CTwoEndUDPSession::UsesLocalAddress(const std::string& address) {
    if (!m_ServerSocket.IsConnected()) {
        return false;
    }
    if (m_InterfaceMethod != 0) {
        return m_OutgoingInterface.GetAddress() == address;
    }
    if (m_ServerLocalAddress.empty()) {
        std::string local = m_ServerSocket.GetLocalAddress();
        // A socket bound to any address has no single local one, so the engine's choice of
        // interface stands in. When that choice fails nothing is stored, and the next call tries
        // again; a found address is kept for later calls.
        if (local == "0.0.0.0" && !theEngine.ChooseInterface(m_ServerName, static_cast<WORD>(m_ServerPort),
                                                             local, kAnyInterfaceKind)) {
            return false;
        }
        m_ServerLocalAddress = local;
    }
    return m_ServerLocalAddress == address;
}

void CTwoEndUDPSession::GetColumn(int variable, CKVDataObject& value) {
    if (!GetServerColumn(variable, m_ServerName, m_ServerPort, m_ServerAddress, value)) {
        CUDPSession::GetColumn(variable, value);
    }
}

void CTwoEndUDPSession::CreateServerSocket() {
    m_ServerSocket.Create(SOCKET_DATAGRAM);
    // Binding the source address is enough on Linux; the do-not-route flag would keep every datagram
    // off the gateway's routes, since Linux honours it.
    m_ServerSocket.Bind(0, m_InterfaceMethod != 0 ? m_OutgoingInterface.GetAddress().c_str() : nullptr);
    m_ServerSocket.SetEventMask(FD_READ);
    m_ServerSocket.AsyncSelect();
    m_Key = static_cast<DWORD>(m_ServerSocket.GetSocket());
    auto& service = static_cast<CTwoEndUDPService&>(*m_Service);
    // This is the service's one buffer, shared by its sessions, so the contents hold only until
    // the next datagram is read into it.
    m_SharedBuffer = service.GetBuffer();
    m_SharedBufferSize = CTwoEndUDPService::kBufferSize;
}

bool CTwoEndUDPSession::ProcessFirstDatagram() {
    // On this answer StartRelaySession ends the session and the datagram is not relayed.
    return false;
}

void CTwoEndUDPSession::RelayToServer(const BYTE*, DWORD) {}

void CTwoEndUDPSession::RelayToClient() {}

}  // namespace kelvane
