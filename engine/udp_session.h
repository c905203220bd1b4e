#pragma once
// CUDPSession: the base of the sessions of a datagram service (one DNS query, one relayed peer). Its
// service's thread drives it; the service's table owns it under its Key (a relay's server socket
// handle, a DNS query's look-up handle). Its end work tells the service, which deletes it on its
// own thread.
//
// Threads: the protocol works on the service thread; Terminate may come from any thread. The four
// byte counters are read by other threads.

#include <atomic>

#include "engine/session.h"
#include "platform/socket_api.h"

namespace kelvane {

class CUDPService;

class CUDPSession : public CSession {
    KELVANE_DECLARE_DYNAMIC(CUDPSession)

  public:
    // `service` (not owned, may be null) and the listening socket the client's first datagram came
    // on.
    CUDPSession(CUDPService* service, SOCKET serviceSocket);

    // The session end work, then the service deletes the session on its thread.
    void OnTerminate(DWORD code) override;
    DWORD GetClientBytesSent() override { return m_ClientBytesSent; }
    DWORD GetClientBytesReceived() override { return m_ClientBytesReceived; }
    DWORD GetServerBytesSent() override { return m_ServerBytesSent; }
    DWORD GetServerBytesReceived() override { return m_ServerBytesReceived; }

    // The service's listening socket that ServiceSocketHandle names, or null.
    X1Socket* GetServiceSocket();
    CUDPService* GetService() const { return m_Service; }
    DWORD GetKey() const { return m_Key; }

  public:
    CUDPService* m_Service;
    SOCKET m_ServiceSocketHandle;
    // Set once on the service thread before the session enters the table.
    DWORD m_Key = 0;
    std::atomic<DWORD> m_ClientBytesSent{0};
    std::atomic<DWORD> m_ClientBytesReceived{0};
    std::atomic<DWORD> m_ServerBytesSent{0};
    std::atomic<DWORD> m_ServerBytesReceived{0};
};

}  // namespace kelvane
