/*
 * Relays datagrams between the clients of a UDP service and one port on 127.0.0.1. The service
 * hands its destination port to each session it creates. The session's first datagram decides
 * whether it is refused or gets its server fields, which RelayToServer needs for sending. Answers
 * come back through RelayToClient, by way of the shared buffer and the service socket.
 */
#include "tests/support/relay_service.h"

#include <string_view>

namespace kelvane::test {

std::atomic<int> CRelaySession::liveCount{0};

CRelaySession::CRelaySession(CTwoEndUDPService& service, SOCKET serviceSocket, WORD destination)
    : CTwoEndUDPSession(service, serviceSocket), m_Destination(destination) {
    m_Kind = kSessionKindMapping;
    ++liveCount;
}

CRelaySession::~CRelaySession() {
    --liveCount;
}

bool CRelaySession::ProcessFirstDatagram() {
    const auto& service = static_cast<CTwoEndUDPService&>(*m_Service);
    // The view ends at the received length, so older bytes behind a short datagram are not
    // compared.
    const std::string_view first(reinterpret_cast<const char*>(m_SharedBuffer), service.GetReceivedLength());
    if (first.starts_with("refuse")) {
        Terminate(kEndRefused);
        return false;
    }
    m_ServerName = "127.0.0.1";
    // The same address as the name above: 0x7F is 127, followed by 0, 0 and 1.
    m_ServerAddress = 0x7F000001;
    m_ServerPort = m_Destination;
    return true;
}

void CRelaySession::RelayToServer(const BYTE* buffer, DWORD length) {
    ResetIdleTimer();
    m_ClientBytesReceived += length;
    m_ServerSocket.SendTo(buffer, static_cast<int>(length), static_cast<WORD>(m_ServerPort),
                          m_ServerName.c_str());
}

void CRelaySession::RelayToClient() {
    std::string from;
    WORD fromPort = 0;
    const int count =
        m_ServerSocket.ReceiveFrom(m_SharedBuffer, static_cast<int>(m_SharedBufferSize), from, fromPort);
    X1Socket* client = GetServiceSocket();
    if (count <= 0 || client == nullptr) {
        return;
    }
    ResetIdleTimer();
    m_ClientBytesSent += static_cast<DWORD>(
        client->SendTo(m_SharedBuffer, count, static_cast<WORD>(m_ClientPort), m_ClientAddress.c_str()));
}

CRelayService::CRelayService(WORD destination) : m_Destination(destination) {
    InitService(1, 0, "Relay Test service");
    m_BindingOption = kBindSpecific;
    m_SpecificBinding = "127.0.0.1";
}

CRelayService::~CRelayService() {
    // Runs while the CreateSession override and m_Destination still exist; in the base destructor
    // both would be gone.
    ShutDown();
}

std::unique_ptr<CTwoEndUDPSession> CRelayService::CreateSession(CTwoEndUDPService& service,
                                                                SOCKET serviceSocket) {
    // The port is read at creation, so a later change of m_Destination reaches only new sessions.
    return std::make_unique<CRelaySession>(service, serviceSocket, m_Destination);
}

}  // namespace kelvane::test
