// The composite transfers of X1Socket: formatted and file sends, line and exact reads.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace {

// The original platform's allocation granularity, the piece size of a file send.
constexpr std::size_t kFilePieceSize = 65536;
constexpr DWORD kLinePollMs = 10;
constexpr int kLinePeekSize = 255;
constexpr int kExactPieceSize = 512;

}  // namespace

int X1Socket::SendFormatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return Send(text.data(), static_cast<int>(text.size()));
}

void X1Socket::SendFile(std::istream& file) {
    std::vector<char> piece(kFilePieceSize);
    try {
        file.clear();
        file.seekg(0);
        while (file) {
            file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            std::streamsize count = file.gcount();
            if (count <= 0) {
                break;
            }
            Send(piece.data(), static_cast<int>(count));
        }
    } catch (const X1SocketException&) {
        throw;
    } catch (...) {
        // A failing file ends the sending quietly; what was sent stays sent.
    }
}

int X1Socket::ReadLine(std::string& line, DWORD timeoutMs) {
    line.clear();
    DWORD pollsLeft = timeoutMs / kLinePollMs;
    try {
        for (;;) {
            while (pollsLeft > 0 && BytesAvailable() == 0) {
                --pollsLeft;
                // Wakes early when data comes, so a line is taken as soon as it is there.
                SocketWaitReadable(m_Socket, kLinePollMs);
            }
            if (line.size() >= kMaxLineLength) {
                break;  // a peer may not grow a line without end
            }
            char peeked[kLinePeekSize];
            int room = static_cast<int>(std::min<std::size_t>(kLinePeekSize, kMaxLineLength - line.size()));
            int count = Peek(peeked, room);
            if (count == 0) {
                if (pollsLeft == 0) {
                    break;
                }
                continue;
            }
            const char* end = std::find(peeked, peeked + count, '\n');
            int take = end == peeked + count ? count : static_cast<int>(end - peeked) + 1;
            line.append(peeked, static_cast<std::size_t>(take));
            Receive(peeked, take);
            if (end != peeked + count) {
                break;
            }
        }
    } catch (const X1SocketException&) {
        // The line so far is the answer.
    }
    return static_cast<int>(line.size());
}

int X1Socket::ReceiveExact(void* buffer, int length, DWORD) {
    if (length <= 0) {
        return 0;
    }
    CancelAsyncSelect();
    char* bytes = static_cast<char*>(buffer);
    int read = 0;
    bool first = true;
    try {
        while (read < length) {
            int piece = std::min(length - read, kExactPieceSize);
            DWORD waitMs = static_cast<DWORD>(piece / 100) * 1000 + (first ? 5000 : 0);
            first = false;
            // A tail that is a little late must not cut the frame short.
            waitMs = std::max(waitMs, kMinPieceWaitMs);
            int ready = SocketWaitReadable(m_Socket, waitMs);
            if (ready == SOCKET_ERROR) {
                throw X1SocketException(WSAGetLastError());
            }
            if (ready == 0) {
                break;
            }
            int count = Receive(bytes + read, piece);
            if (count == 0) {
                break;  // the peer has closed
            }
            read += count;
        }
    } catch (const X1SocketException&) {
        AsyncSelect();
        throw;
    }
    AsyncSelect();
    return read;
}

}  // namespace kelvane
