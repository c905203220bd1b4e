#pragma once
// CTCPSession: the base of every session of a stream service. It owns the client connection, runs a
// thread of its own and sees the connection's events as thread messages, one at a time.
//
// Start of the thread (InitInstance): attach the accepted handle, read both ends' addresses, admit
// the client machine (event 74), write the "Created" lines, check the access right, switch the
// client socket's read and close events on and call Initialize. The concrete protocol then works in
// OnRead and OnClose (and OnAccept where it accepts further connections). Terminate, from any thread,
// closes (or, from another thread, shuts down) the client socket and ends the thread after its
// current message; the session object is deleted on its own thread when the thread ends.
//
// Ownership: StartSession hands the session to its new thread; from then on nobody else deletes it,
// and other threads reach it only through its machine, under the machine's lock, while it has not
// ended.
//
// Threads: the handlers run on the session's thread only. The byte counters of the client socket are
// read by other threads without a lock.

#include <memory>
#include <string>
#include <utility>

#include "engine/service_settings.h"
#include "engine/session.h"
#include "foundation/x1_socket.h"

namespace kelvane {

class CTCPSession : public CSession {
    KELVANE_DECLARE_DYNAMIC(CTCPSession)

  public:
    // `accepted`: the handle that accept gave, attached when the thread starts; INVALID_SOCKET for a
    // session built without one.
    explicit CTCPSession(SOCKET accepted = INVALID_SOCKET);
    // Closes an accepted handle that was never attached.
    ~CTCPSession() override;

    // Starts `session` (Start) on a thread of its own, which owns it from here. When no thread can be
    // made, the session is deleted here with its client connection closed, and the answer is false.
    static bool StartSession(std::unique_ptr<CTCPSession> session);
    // Waits until every session thread started by StartSession, but the calling thread's own, has
    // deleted its session; false when `timeoutMs` passed first.
    static bool WaitForSessionThreads(DWORD timeoutMs);

    // Resets the idle timer; StartSession then starts the thread.
    void Start() override;
    // Closes the client socket (shuts it down from another thread), does the end work of every
    // session and posts WM_QUIT with `code` to the session's thread.
    void OnTerminate(DWORD code) override;
    bool UsesLocalAddress(const std::string& address) override;
    DWORD GetClientBytesSent() override { return m_ClientSocket.GetBytesSent(); }
    DWORD GetClientBytesReceived() override { return m_ClientSocket.GetBytesReceived(); }
    DWORD GetClientBytes() override { return GetClientBytesSent() + GetClientBytesReceived(); }
    DWORD GetTotalBytes() override { return GetClientBytes(); }
    // The service's upstream-proxy settings, by value, for a session that reaches a server (the
    // accept path does this); a session with one end takes nothing.
    virtual void CopyProxySettings(const TCPServiceSettings&) {}

    // Socket events of this session's sockets; wParam is the socket handle. The base does nothing.
    virtual void OnAccept(WPARAM wParam, LPARAM lParam);
    virtual void OnRead(WPARAM wParam, LPARAM lParam);
    // Never routed: no class maps the write event.
    virtual void OnWrite(WPARAM wParam, LPARAM lParam);
    virtual void OnClose(WPARAM wParam, LPARAM lParam);
    // The reverse look-up of the client address has finished: its name becomes the machine's DNS
    // name (event 72).
    virtual void OnHostNameLookup(WPARAM wParam, LPARAM lParam);

    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

    X1Socket& ClientSocket() { return m_ClientSocket; }
    // Bytes of the client that the session which handed its connection over had read already; this
    // session reads them first (its first read event comes for them). Set before StartSession.
    void SetHandedInput(std::string bytes) { m_HandedInput = std::move(bytes); }
    const std::string& GetLocalAddress() const { return m_LocalAddress; }

  protected:
    // For protocols that accept further connections (FTP, SOCKS, the redirector): routes the accept
    // event to OnAccept.
    void RouteAcceptEvents();
    // InitInstance's steps: attach the accepted handle, admit the session, log it and start reading;
    // throws what they throw, which InitInstance logs before it ends the session. A protocol that
    // admits its client otherwise (after a link's handshake) replaces them.
    virtual void StartOnThread();
    // InitInstance's body: StartOnThread, and on a failure the line (`socketFailureLine` takes the
    // socket error's text for its "%s") and the end with code 1. True in every case.
    bool StartGuarded(const char* socketFailureLine, const char* unknownFailureLine);

  private:
    // Counted among the session threads by StartSession; the count drops when the object goes.
    bool m_CountedThread = false;
    // InitInstance ran on this thread.
    bool m_RanOnThread = false;
    std::string m_HandedInput;

  public:
    SOCKET m_AcceptedHandle;
    X1Socket m_ClientSocket;
    std::string m_LocalAddress;
};

}  // namespace kelvane
