#pragma once
// Internal to platform/: the open sockets by handle, each with its event state, and the hooks by which
// the socket calls keep the one-shot events armed. socket_api.cpp, socket_events.cpp,
// socket_splice.cpp and interface_binding.cpp only.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/socket_api.h"

namespace kelvane {

class SocketEventSet;

struct SocketEntry {
    SocketEntry(SOCKET handleValue, int fdValue, int typeValue)
        : handle(handleValue), fd(fdValue), type(typeValue) {}

    const SOCKET handle;
    const int fd;
    const int type;

    // Guards everything below and every call on `fd` that the dispatcher makes, so that a descriptor
    // is never touched after its close (Linux hands the number to the next socket at once).
    std::mutex mutex;
    bool closed = false;
    // The epoll set of the thread that the socket's events are reported on; null for the dispatcher's.
    std::shared_ptr<SocketEventSet> eventSet;
    bool watched = false;      // in the epoll set
    bool enabled = false;      // watched and not yet fired (a fired one-shot stays in the set, silent)
    std::uint32_t arming = 0;  // counts the watches, so that a fire is known to be of the latest
    bool blocking = true;
    bool listening = false;
    bool connected = false;   // a stream connected or accepted
    bool connecting = false;  // a background connect is under way
    DWORD selected = 0;       // FD_ bits of the current selection, 0 while events are off
    DWORD armed = 0;          // selected events that may be reported next
    bool closeReported = false;
    bool peerGone = false;      // the stream has ended and its data is read: nothing more will come
    bool acceptPaused = false;  // accepting failed for want of descriptors: FD_ACCEPT waits a while
    bool oobInline = false;     // urgent bytes arrive in the stream (SO_OOBINLINE)
    // A datagram socket bound to one device (SocketBindToInterface): the device's index, 0 for
    // none, and the binding's address (network order), which the local address answers and sends
    // leave from.
    int interfaceIndex = 0;
    DWORD interfaceAddress = 0;
    // A connected stream's two ends, once asked: they stay the same for the connection's life.
    std::optional<SocketAddress> peerAddress;
    std::optional<SocketAddress> localAddress;
    // What the last read event of a stream found waiting, while no read has taken bytes since; only
    // a count above 0, or 0 after the peer's end.
    std::optional<DWORD> seenWaiting;
    bool receiveShutDown = false;  // shut down for receiving here (SHUT_RD or SHUT_RDWR)
};

class SocketTable {
  public:
    static SocketTable& Instance();

    // A new handle for `fd`, which the table owns from now on (closed by SocketClose).
    std::shared_ptr<SocketEntry> Add(int fd, int type);
    std::shared_ptr<SocketEntry> Find(SOCKET s) const;
    std::shared_ptr<SocketEntry> Remove(SOCKET s);

  private:
    // Every socket call of every thread looks its handle up, many times per proxied request: the
    // table is split by handle, so that threads busy with different sockets do not queue behind one
    // lock. Consecutive handles fall into different parts, each on cache lines of its own.
    static constexpr std::size_t kParts = 64;
    struct alignas(64) Part {
        mutable std::mutex m_Mutex;
        std::unordered_map<SOCKET, std::shared_ptr<SocketEntry>> m_Entries;
    };
    const Part& PartOf(SOCKET s) const { return m_Parts[s % kParts]; }
    Part& PartOf(SOCKET s) { return m_Parts[s % kParts]; }

    std::array<Part, kParts> m_Parts;
    // The next handle to try; it wraps to 0 after 2^32 - 1, and 0 and 0xFFFFFFFF are never given.
    std::atomic<std::uint32_t> m_NextHandle{1};
};

// The bytes a read would give now. The system's count stops at an urgent byte that was taken out of
// the stream (the mark), though a read passes it: there the count is of the bytes behind the mark
// (as far as a short look shows them).
DWORD SocketBytesWaiting(int fd);
// The same from the system's count `count`, already asked for.
DWORD StreamBytesWaiting(int fd, int count);
// Whether the next byte to read is an urgent byte taken out of the stream.
bool SocketAtUrgentMark(int fd);

// A datagram of a socket bound to one device, sent from the device's address on that device
// (interface_binding.cpp). Answers sendmsg's count or -1 with errno.
long SendFromInterface(const SocketEntry& entry, int interfaceIndex, DWORD interfaceAddress, const void* data,
                       int length, int linuxFlags, DWORD address, WORD port);

// Switches SO_OOBINLINE of a stream; the entry's mutex is held. False when the system refuses.
bool SocketSetOutOfBandInline(SocketEntry& entry, bool inlined);

// Hooks of the socket calls into the event state. Each is called with the entry's mutex held.
namespace socket_events_internal {
void Unregister(SocketEntry& entry);
// A read (FD_READ, or FD_OOB with `outOfBand`), an accept, a send that would block.
void ReadDone(SocketEntry& entry, bool outOfBand);
void AcceptDone(SocketEntry& entry);
// An accept failed for want of descriptors or memory: FD_ACCEPT comes back after a pause, not at
// once, since the connection that is waiting would only fail again.
void AcceptPaused(SocketEntry& entry);
void SendBlocked(SocketEntry& entry);
// A background connect has started; its FD_CONNECT comes when it ends or times out.
void ConnectStarted(SocketEntry& entry);
// A blocking connect has succeeded.
void Connected(SocketEntry& entry);
}  // namespace socket_events_internal

}  // namespace kelvane
