#pragma once
// SocketSplicePipe: moves the bytes of one stream socket to another inside the system, through a
// pipe (splice), so that a long relay never copies them through the process's memory.
//
// A move takes what the source holds now and hands it to the destination whole, waiting for room
// there as a send that must send everything does; the source's read event is re-armed as by a
// receive. The pipe is made at the first move and closed with the object or after a failed move,
// so that no byte of one move is left behind for the next.
//
// Threads: one object serves one thread at a time.

#include "platform/socket_api.h"

namespace kelvane {

struct SpliceResult {
    enum Outcome {
        kMoved,       // `received` bytes came from the source and all of them went to the destination
        kUnable,      // nothing was moved: no pipe could be made, or the bytes wait behind an urgent
                      // mark, which the system does not move this way; the caller copies instead
        kReadFailed,  // the source failed: `error` is its socket error, nothing was moved
        kSendFailed   // `received` bytes came from the source, `sent` of them reached the
                      // destination, which then failed with `error`
    };
    Outcome outcome = kUnable;
    int received = 0;
    int sent = 0;
    int error = 0;
};

class SocketSplicePipe {
  public:
    SocketSplicePipe() = default;
    ~SocketSplicePipe();
    SocketSplicePipe(const SocketSplicePipe&) = delete;
    SocketSplicePipe& operator=(const SocketSplicePipe&) = delete;

    // Moves at most `count` (at least 1) of the bytes that `from` holds to `to`.
    SpliceResult Move(SOCKET from, SOCKET to, int count);

  private:
    bool Open();
    void Close();
    // Sends what the pipe holds to `fd` whole; answers the bytes sent, sets `error` (errno) on a
    // failure.
    int Drain(int fd, int length, int& error);

    int m_Read = -1;
    int m_Write = -1;
};

}  // namespace kelvane
