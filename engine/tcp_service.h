#pragma once
// CTCPService: the base of every service that listens on a stream socket. It adds the upstream-proxy
// settings that its two-ended sessions use to reach their servers, and the accept path: every
// accepted connection becomes a session (CreateSession) that runs on a thread of its own.
//
// Registry form: the CService values, then "ConnectMethod", "ProxyServer", "ProxyPort",
// "SOCKS4Password" and "BypassProxyOnLocal". Archive form: the CService form, then ConnectMethod
// (32-bit), ProxyServer (string), ProxyPort (32-bit), SOCKS4Password (string), BypassProxyOnLocal
// (32-bit); throws CArchiveException. The five are the TCPServiceSettings base and its row table.
//
// Threads: the listening sockets report to the engine thread, where CTCPServiceSocketCallback
// accepts, builds the session, configures it from the service and starts its thread.

#include <memory>
#include <string>

#include "engine/service.h"

namespace kelvane {

class CTCPSession;

class CTCPService : public CService, public TCPServiceSettings {
    KELVANE_DECLARE_DYNAMIC(CTCPService)

  public:
    // How two-ended sessions reach their servers.
    enum ConnectMethodValue : DWORD {
        kConnectDirect = 0,
        kConnectUpstreamProxy = 1,
        kConnectSOCKS4 = 2,
        kConnectHTTPTunnel = 4,
    };

    void Serialize(CArchive& ar) override;

    DWORD GetSocketType() override { return 1; }
    // Start when Enabled, in the calling thread (the engine thread at engine start).
    void StartUp() override;
    // Stop. The service manager deletes the service object.
    void ShutDown() override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;

    // The concrete session for an accepted connection (taking over `accepted`), configured with the
    // concrete service's own settings; null for none, and then the caller closes the connection. The
    // base builds none.
    virtual std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted);

    // The accept path for one accepted connection: CreateSession, the service's settings into the
    // session, then its thread. Failures are logged (level 128) and never thrown. False when no
    // connection was waiting or the accept failed.
    bool AcceptConnection(X1Socket& listenSocket);
    // Accepts every connection that is waiting, each through AcceptConnection. A run of failed
    // accepts (no descriptors left: the platform pauses the listener meanwhile) is logged once when
    // it begins and once, with its count, when accepting works again.
    void AcceptWaitingConnections(X1Socket& listenSocket);

    // The service's settings into a new session, in the order the sessions expect: what the accept
    // path gives every session it builds (also one built for a connection handed over).
    void ConfigureSession(CTCPSession& session);

  protected:
    X1SocketCallback AcceptCallback() override;

  private:
    void NoteAcceptFailure(int code);
    void NoteAcceptSuccess();

    // The current run of failed accepts (engine thread only).
    DWORD m_AcceptFailures = 0;
    int m_LastAcceptError = 0;
};

// The accept callback of every listening stream socket of a CTCPService (`parameter`), in the engine
// thread: acts on the accept event only.
void CTCPServiceSocketCallback(void* parameter, X1Socket* socket, DWORD event);

}  // namespace kelvane
