#pragma once
// CTwoEndUDPService: a datagram relay service. Each sender (client address and port) gets one
// session with its own server-side socket: datagrams from the client reach the server through the
// session, answers come back through the session to the client by the service's socket.
//
// OnRead (WM_SOCKET_READ, on the service thread): a datagram on a listening socket is read into the
// one Buffer (at most kBufferSize bytes; a larger one is cut) and goes to its sender's session, a new
// one for a sender without (built, configured from the service, given its server socket, entered in
// Peers and Sessions, admitted, announced, then judged by ProcessFirstDatagram). A datagram on a
// session's server socket goes to that session's RelayToClient; on a socket no session owns, the
// socket is closed. Nothing waiting and an empty datagram (consumed) do nothing. A failure in a
// session ends that session with code 1; other failures are logged and the service goes on.
//
// Ends: every end of a relay session takes its Peers entry at once, whatever thread ends it, so the
// sender's next datagram starts a new session; the object goes on the service thread.
//
// Threads: Peers is guarded by its own lock, taken before SessionsMutex, never after. Buffer is the
// service thread's.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/udp_service.h"

namespace kelvane {

class CTwoEndUDPSession;

class CTwoEndUDPService : public CUDPService {
    KELVANE_DECLARE_DYNAMIC(CTwoEndUDPService)

  public:
    static constexpr std::size_t kBufferSize = 8192;

    CTwoEndUDPService();
    ~CTwoEndUDPService() override;

    // The concrete relay session for a sender whose first datagram came on `serviceSocket`; null for
    // none. The base builds none.
    virtual std::unique_ptr<CTwoEndUDPSession> CreateSession(CTwoEndUDPService& service,
                                                             SOCKET serviceSocket);
    virtual void OnRead(WPARAM wParam, LPARAM lParam);

    // Peers under "%s:%u" of the session's client, then Sessions under its Key.
    void RegisterSession(std::unique_ptr<CTwoEndUDPSession> session);
    // Takes the session's Peers entry and its Sessions entry; deletes it. Service thread only.
    void UnregisterSession(CTwoEndUDPSession& session);
    // The session of a sender, or null.
    CTwoEndUDPSession* FindPeer(const std::string& address, DWORD port);
    std::size_t GetPeerCount() const;

    void SessionEnded(CUDPSession& session) override;

    BYTE* GetBuffer() { return m_Buffer.data(); }
    DWORD GetReceivedLength() const { return m_ReceivedLength; }

  protected:
    void DeleteEndedSession(DWORD key) override;

  private:
    static std::string PeerKey(const std::string& address, DWORD port);
    void OnClientDatagram(X1Socket& listenSocket);
    void OnServerDatagram(SOCKET socket);
    // The new session of a sender, ready to relay; null when none could be made or it was refused.
    CTwoEndUDPSession* StartRelaySession(SOCKET serviceSocket, const std::string& address, WORD port);
    // Takes the Peers entry of `session` when it still leads there; under the Peers lock.
    void ForgetPeerLocked(CUDPSession& session);

    std::array<BYTE, kBufferSize> m_Buffer{};
    DWORD m_ReceivedLength = 0;
    mutable std::mutex m_PeersMutex;
    std::unordered_map<std::string, CTwoEndUDPSession*> m_Peers;
};

}  // namespace kelvane
