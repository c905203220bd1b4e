#include "platform/socket_splice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_errors.h"
#include "platform/socket_table.h"

namespace kelvane {

namespace events = socket_events_internal;

namespace {

// The pipe's room asked for: one move of a long body in one piece. The system's default (64 KiB)
// serves when it refuses.
constexpr int kPipeRoom = 256 * 1024;

bool IsStream(const std::shared_ptr<SocketEntry>& entry) {
    return entry && entry->type == SOCKET_STREAM;
}

// A splice into a socket has no MSG_NOSIGNAL: while one object lives, SIGPIPE is held back for the
// calling thread, and one that a send into a closed connection raised is taken away unseen.
class BrokenPipeHold {
  public:
    BrokenPipeHold() {
        sigemptyset(&m_Pipe);
        sigaddset(&m_Pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_PendingBefore = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_Pipe, &m_Before);
    }
    ~BrokenPipeHold() { pthread_sigmask(SIG_SETMASK, &m_Before, nullptr); }
    BrokenPipeHold(const BrokenPipeHold&) = delete;
    BrokenPipeHold& operator=(const BrokenPipeHold&) = delete;

    // After a send failed with EPIPE.
    void TakeRaised() {
        if (m_PendingBefore) {
            return;
        }
        timespec none{};
        while (sigtimedwait(&m_Pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }

  private:
    sigset_t m_Pipe;
    sigset_t m_Before;
    bool m_PendingBefore = false;
};

}  // namespace

SocketSplicePipe::~SocketSplicePipe() {
    Close();
}

bool SocketSplicePipe::Open() {
    if (m_Read >= 0) {
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_Read = ends[0];
    m_Write = ends[1];
    ::fcntl(m_Write, F_SETPIPE_SZ, kPipeRoom);
    return true;
}

void SocketSplicePipe::Close() {
    for (int* end : {&m_Read, &m_Write}) {
        if (*end >= 0) {
            ::close(*end);
            *end = -1;
        }
    }
}

int SocketSplicePipe::Drain(int fd, int length, int& error) {
    BrokenPipeHold hold;
    int sent = 0;
    while (sent < length) {
        const ssize_t count = ::splice(m_Read, nullptr, fd, nullptr, static_cast<size_t>(length - sent),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (count > 0) {
            sent += static_cast<int>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno != EAGAIN) {
            error = errno;
            if (error == EPIPE) {
                hold.TakeRaised();
            }
            return sent;
        }
        // The destination has no room: wait for it, as a send of everything does.
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, -1) < 0 && errno != EINTR) {
            error = errno;
            return sent;
        }
    }
    return sent;
}

SpliceResult SocketSplicePipe::Move(SOCKET from, SOCKET to, int count) {
    SpliceResult result;
    auto source = SocketTable::Instance().Find(from);
    auto destination = SocketTable::Instance().Find(to);
    if (!IsStream(source) || !IsStream(destination) || count <= 0 || !Open()) {
        return result;
    }
    ssize_t moved;
    do {
        moved = ::splice(source->fd, nullptr, m_Write, nullptr, static_cast<size_t>(count),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (moved < 0 && errno == EINTR);
    const int readError = moved < 0 ? errno : 0;
    {
        std::lock_guard lock(source->mutex);
        events::ReadDone(*source, false);
    }
    if (moved <= 0) {
        // Nothing came although the caller saw bytes waiting: they wait behind an urgent mark,
        // where a splice stops; a read error is the source's own.
        if (moved < 0 && readError != EAGAIN) {
            result.outcome = SpliceResult::kReadFailed;
            result.error = WinsockErrorFromErrno(readError);
        }
        return result;
    }
    result.received = static_cast<int>(moved);
    int sendError = 0;
    result.sent = Drain(destination->fd, result.received, sendError);
    if (result.sent < result.received) {
        Close();
        result.outcome = SpliceResult::kSendFailed;
        result.error = WinsockErrorFromErrno(sendError);
        return result;
    }
    result.outcome = SpliceResult::kMoved;
    return result;
}

}  // namespace kelvane
