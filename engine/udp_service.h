#pragma once
// CUDPService: the base of every datagram service. Each runs one thread of its own that owns the
// service's datagram sockets, receives their read events as thread messages (WM_SOCKET_READ, wParam
// the socket handle) and keeps the service's sessions in one table by their Key.
//
// Life: StartUp starts the thread and waits at most kStartWaitMs for it to have started (a later
// start still happens; only the caller does not wait). The thread runs OnThreadStart, Start (when
// Enabled), then its messages until WM_QUIT, then OnThreadExit, Stop, and deletes the sessions still
// in the table. ShutDown returns once the thread has ended, so the service is never freed under its
// thread or its sessions.
//
// Sessions: the table owns them. A session that ends, on whatever thread, calls SessionEnded: it is
// taken out of the table and deleted on the service thread, never while that thread may use it.
//
// Threads: the sockets, the sessions' work and their deletion belong to the service thread. The
// table is guarded by SessionsMutex; other threads (the engine's time-out check, administration,
// the engine's stop) reach sessions through their machines and only end them.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/service.h"

namespace kelvane {

class CUDPSession;

class CUDPService : public CService {
    KELVANE_DECLARE_DYNAMIC(CUDPService)

  public:
    static constexpr DWORD kStartWaitMs = 2000;
    // Posted to the service thread with the Key of a session that has ended.
    static constexpr UINT WM_SESSION_ENDED = WM_USER + 40;

    CUDPService();
    // Ends the thread when ShutDown did not.
    ~CUDPService() override;

    DWORD GetSocketType() override { return 2; }
    void StartUp() override;
    void ShutDown() override;

    // Stores `session` under its Key, replacing (and deleting) an entry with that key.
    void AddSession(std::unique_ptr<CUDPSession> session);
    // Takes the entry with `key` out of the table and deletes it; nothing when there is none. Only
    // on the service thread.
    void RemoveSession(DWORD key);
    // The session with that key, or null. The pointer stays good only on the service thread.
    CUDPSession* FindSession(DWORD key);
    std::size_t GetSessionCount() const;

    // Called by a session's end from any thread: the session is deleted on the service thread.
    virtual void SessionEnded(CUDPSession& session);

    // First and last work of the service thread; nothing here.
    virtual void OnThreadStart() {}
    virtual void OnThreadExit() {}

    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

  protected:
    // On the service thread, for the ended session of `key`: RemoveSession.
    virtual void DeleteEndedSession(DWORD key);
    // Takes the entry with `key` out of the table for the caller to delete; null when there is none.
    std::unique_ptr<CUDPSession> TakeSession(DWORD key);

  private:
    void SetStarted();
    void EndRemainingSessions();

    mutable std::mutex m_SessionsMutex;
    std::unordered_map<DWORD, std::unique_ptr<CUDPSession>> m_Sessions;

    std::mutex m_StartedMutex;
    std::condition_variable m_StartedEvent;
    bool m_Started = false;
    bool m_ThreadCreated = false;
};

}  // namespace kelvane
