#pragma once
// CTwoEndUDPSession: one relayed sender of a CTwoEndUDPService, with its own datagram socket towards
// the server. The concrete relay decides the destination on the first datagram
// (ProcessFirstDatagram, which also checks the access right) and moves the datagrams
// (RelayToServer, RelayToClient).
//
// Threads: everything but Terminate and the counters runs on the service thread, which owns
// ServerSocket.

#include <string>

#include "engine/udp_session.h"
#include "foundation/x1_socket.h"

namespace kelvane {

class CTwoEndUDPService;

class CTwoEndUDPSession : public CUDPSession {
    KELVANE_DECLARE_DYNAMIC(CTwoEndUDPSession)

  public:
    static constexpr DWORD kNoAddress = 0xFFFFFFFF;

    CTwoEndUDPSession(CTwoEndUDPService& service, SOCKET serviceSocket);

    // False while ServerSocket is not connected; with an InterfaceMethod other than 0, whether the
    // outgoing interface has `address`; otherwise whether the server socket's local address (or, when
    // it is bound to any address, the interface the engine chooses towards the server) is `address`.
    bool UsesLocalAddress(const std::string& address) override;
    DWORD GetServerBytesSent() override { return m_ServerSocket.GetBytesSent(); }
    DWORD GetServerBytesReceived() override { return m_ServerSocket.GetBytesReceived(); }
    DWORD GetServerBytes() override { return GetServerBytesSent() + GetServerBytesReceived(); }
    DWORD GetTotalBytes() override { return GetClientBytes() + GetServerBytes(); }
    // 2 "Server name", 3 "Server port number", 34 "Server IP address"; the others as CSession.
    void GetColumn(int variable, CKVDataObject& value) override;

    // Creates ServerSocket (datagram) on port 0 of the outgoing interface's address (InterfaceMethod
    // not 0) or of any address, with read events on; Key becomes its handle. Sends go by the routes
    // (no do-not-route flag). Throws X1SocketException.
    virtual void CreateServerSocket();
    // Decides the destination on the first datagram; true lets it be relayed. A refusal ends the
    // session before it answers false. The base answers false.
    virtual bool ProcessFirstDatagram();
    // A client datagram to the server; the base does nothing.
    virtual void RelayToServer(const BYTE* buffer, DWORD length);
    // Reads the server's datagram from ServerSocket and sends it to the client; the base does nothing.
    virtual void RelayToClient();

    X1Socket& ServerSocket() { return m_ServerSocket; }

  public:
    X1Socket m_ServerSocket;
    std::string m_ServerLocalAddress;
    std::string m_ServerName;
    DWORD m_ServerAddress = kNoAddress;
    DWORD m_ServerPort = 0;
    BYTE* m_SharedBuffer = nullptr;
    DWORD m_SharedBufferSize = 0;
};

}  // namespace kelvane
