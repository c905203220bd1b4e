/*
 * Turns Linux failure codes into the socket error numbers that callers compare against, and keeps
 * the last one for the calling code. The two mappings are pure switches that store nothing: a
 * caller passes the result to WSASetLastError itself, or returns it directly. Look-up failures
 * have their own code space, and only the one that defers to errno passes through the errno
 * mapping.
 */
#include "platform/socket_errors.h"

#include <netdb.h>

#include <cerrno>

#include "platform/last_error.h"

namespace kelvane {

// Takes the errno value as an argument, so the caller must pick it up before another call
// overwrites it. Several Linux values share one answer, so the mapping cannot be reversed.
int WinsockErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // A non-blocking connect that has started is "would block" on the original platform.
        case EAGAIN:
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        // A descriptor that is not open is "not a socket" to a caller that holds socket handles.
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        // Writing to a connection the peer has reset or closed is a reset on the original platform.
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ELOOP:
            return WSAELOOP;
        case ENAMETOOLONG:
            return WSAENAMETOOLONG;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        // For example, EIO (5) has no case and comes back as 5.
        default:
            return error;
    }
}

int WinsockErrorFromLookup(int eaiCode) {
    switch (eaiCode) {
        case 0:
            return 0;
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_NODATA:
            return WSANO_DATA;
        case EAI_MEMORY:
            return WSAENOBUFS;
        // The resolver's code says only that a system call failed; the reason is in errno, so this
        // must run on the same thread, before anything else changes errno.
        case EAI_SYSTEM:
            return WinsockErrorFromErrno(errno);
        // Unlike the errno mapping, an unlisted code is not passed through: EAI_* values are
        // negative in glibc and would mean nothing as socket error numbers.
        default:
            return WSANO_RECOVERY;
    }
}

// There is no separate slot for sockets, so a later SetLastError on this thread replaces the
// socket error; read it right after the failing call.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int error) {
    SetLastError(static_cast<DWORD>(error));
}

}  // namespace kelvane
