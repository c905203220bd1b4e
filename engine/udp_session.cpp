#include "engine/udp_session.h"

#include "engine/udp_service.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CUDPSession, CSession, 1)

CUDPSession::CUDPSession(CUDPService* service, SOCKET serviceSocket)
    : m_Service(service), m_ServiceSocketHandle(serviceSocket) {}

void CUDPSession::OnTerminate(DWORD code) {
    CSession::OnTerminate(code);
    // Last: the service thread may delete the session as soon as it is told.
    if (m_Service != nullptr) {
        m_Service->SessionEnded(*this);
    }
}

X1Socket* CUDPSession::GetServiceSocket() {
    return m_Service == nullptr ? nullptr : m_Service->FindListenSocket(m_ServiceSocketHandle);
}

}  // namespace kelvane
