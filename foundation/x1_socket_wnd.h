#pragma once
// CX1SocketWnd: the process's one socket event window. It receives the socket events and forwards each
// to the socket's owner thread as a posted message, or calls the socket's callback on the engine thread
// (the thread that created the first X1Socket, which must pump thread messages for as long as sockets
// are in use). A socket registered by its own owner thread has its events reported on that thread
// (SocketEventsReportHere), which posts them to itself; every other socket's events come on the engine
// thread. It also finishes reverse look-ups. It only watches and forwards: it never reads data.
//
// Threads: Register and Unregister come from any thread; OnSocketEvent runs on the engine thread or on
// the owner thread of a socket that reports there; callbacks and look-up completions run on the engine
// thread. The maps are guarded by one mutex, never held while a message is posted or a callback runs.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/never_destroyed.h"
#include "platform/socket_events.h"

namespace kelvane {

class X1Socket;

// One reverse look-up under way.
struct CX1HostLookup {
    DWORD address = 0;  // host order
    SOCKET socket = INVALID_SOCKET;
    DWORD thread = 0;
};

class CX1SocketWnd final : public SocketEventSink {
  public:
    static CX1SocketWnd& Instance();

    // Makes the calling thread the engine thread on first use; later calls do nothing. Throws
    // X1SocketException 0 "X1Socket callback window creation failed" when it cannot.
    void Create();
    bool IsCreated() const;
    // The thread that made the window (the engine thread); 0 before.
    DWORD GetEngineThread() const;

    // Enters the socket: with a callback into the object map, else into the thread map with the
    // owner thread (`ownerThread`). An earlier entry for the same handle is replaced.
    void Register(X1Socket& socket, DWORD ownerThread);
    // Forgets the handle. Called on another thread than the engine thread while the socket's callback
    // runs there, it waits until the callback has returned, so that the object outlives the call.
    void Unregister(SOCKET s);

    void OnSocketEvent(SOCKET s, DWORD event, int error) override;

    // Starts the reverse look-up of `address` (host order) for the calling thread; false when it
    // cannot be started.
    bool StartHostLookup(DWORD address, SOCKET s);

  private:
    friend class NeverDestroyed<CX1SocketWnd>;
    CX1SocketWnd() = default;
    void ForgetAndClose(SOCKET s);
    void RunCallback(X1Socket& object, SOCKET s, DWORD event, int error);
    void OnHostLookupDone(std::uint64_t id, int error, const std::string& name);

    mutable std::mutex m_Mutex;
    std::condition_variable m_CallbackEnded;
    std::unordered_map<SOCKET, DWORD> m_ThreadMap;
    std::unordered_map<SOCKET, X1Socket*> m_ObjectMap;
    std::unordered_map<std::uint64_t, CX1HostLookup> m_LookupMap;
    std::uint64_t m_NextLookup = 1;
    SOCKET m_CallbackSocket = INVALID_SOCKET;  // whose callback runs now
    DWORD m_EngineThread = 0;
    bool m_Created = false;
};

}  // namespace kelvane
