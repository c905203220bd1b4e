#pragma once
// The state of one WWW proxy session (CWWWSession), grouped by concern. Each group is owned by the
// session and touched only on its thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket_api.h"
#include "platform/socket_splice.h"
#include "platform/win_types.h"
#include "www/byte_buffer.h"
#include "www/cache_file.h"
#include "www/header_end_parser.h"
#include "www/http_header_list.h"
#include "www/protocol_code.h"
#include "www/www_cache_entry.h"

namespace kelvane {

// Room of the session's read buffer; every receive takes at most this much.
inline constexpr int kWWWReadBufferSize = 8096;
// Room of the read buffer once a response body has filled it: a long body then goes in pieces this
// large, with a fraction of the system calls per byte.
inline constexpr int kWWWBodyPieceSize = 256 * 1024;

// A state group made at its first change: a session that never gets that far, such as a connection
// that stays idle, holds only a pointer for it. Read through a const path before then, it shows the
// group as a new one is built.
template <typename Part>
class LazyPart {
  public:
    Part* operator->() { return &Made(); }
    const Part* operator->() const { return m_Part ? m_Part.get() : &Blank(); }
    Part& operator*() { return Made(); }
    const Part& operator*() const { return *operator->(); }
    bool IsMade() const { return m_Part != nullptr; }

  private:
    Part& Made() {
        if (!m_Part) {
            m_Part = std::make_unique<Part>();
        }
        return *m_Part;
    }
    static const Part& Blank() {
        static const Part blank;
        return blank;
    }

    std::unique_ptr<Part> m_Part;
};

// What the cache does for one request.
enum WWWCacheAction : DWORD {
    kCacheFetch = 0,
    kCacheSendCopy = 2,
    kCacheNotModified = 3,
    kCacheRevalidateThenSend = 4,
    kCacheRevalidateThenNotModified = 5
};

// Room for one receive and a terminating zero byte, made at its first use and never zero-filled:
// a connection that stays idle holds none. Stands for the bytes wherever a char* is taken.
class WWWReadBuffer {
  public:
    operator char*() {
        if (!m_Bytes) {
            m_Bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(m_Room) + 1);
        }
        return m_Bytes.get();
    }
    // How much one receive may take.
    int Room() const { return m_Room; }
    // Makes the room kWWWBodyPieceSize. What the buffer held is given up: call it only before a
    // receive that replaces it.
    void WidenForBody() {
        if (m_Room < kWWWBodyPieceSize) {
            m_Room = kWWWBodyPieceSize;
            m_Bytes.reset();
        }
    }

  private:
    std::unique_ptr<char[]> m_Bytes;
    int m_Room = kWWWReadBufferSize;
};

// The browser's side: what came from its socket and where the request header ends.
struct WWWClientSide {
    // The read buffer with the count of its last receive. Only the first m_ReadCount bytes and the
    // zero behind them are ever read.
    WWWReadBuffer m_ReadBuffer;
    std::int32_t m_ReadCount = 0;
    CByteBuffer m_RequestBuffer;
    // Where the request header in m_RequestBuffer ends, looked for as its pieces come.
    CHeaderEndParser m_HeaderEnd;
    // The header passed CWWWSession::kMaxRequestHeader: ParseRequest answers it as malformed.
    bool m_RequestMalformed = false;
    // Client data came before the server side took it; it waits unread in the socket.
    bool m_ClientDataWaiting = false;
    // The local port on which the browser reached the gateway.
    DWORD m_GatewayPort = 0;
};

// The request as parsed. The target is the two-ended session's m_ServerName, m_ServerAddress
// and m_ServerPort.
struct WWWRequestState {
    std::string m_Method;
    std::string m_Scheme;
    std::string m_Path;
    std::string m_HTTPVersion;
    std::string m_URL;
    std::string m_PostData;
    // The request's bytes after its header still to be forwarded (kUnlimitedBody: all of them).
    std::int64_t m_ClientBodyLeft = 0;
    std::string m_Query;
    // The port as the browser wrote it ("" when none).
    std::string m_PortText;
    DWORD m_Protocol = kProtocolNone;
    CHTTPHeaderList m_RequestHeaders;
};

// The server's response.
struct WWWResponseState {
    CByteBuffer m_ResponseHeaderBuffer;
    std::string m_ResponseVersion;
    DWORD m_StatusCode = 0;
    std::string m_Reason;
    CHTTPHeaderList m_ResponseHeaders;
    // False when the header is relayed as it came, neither parsed nor judged.
    bool m_ResponseHeaderToParse = true;
    // Where the pieces of a long body pass from the server's socket to the browser's; its pipe is
    // made with the first piece.
    SocketSplicePipe m_BodyPipe;
};

// This request's cache decisions.
struct WWWCacheChoices {
    DWORD m_CacheAction = kCacheFetch;
    bool m_StoreInCache = false;
    bool m_CacheEntryOpen = false;
    // A copy of the cache's entry for the URL, as CheckCache found it; made only then, since a session
    // that never asks the cache has no use for the room.
    std::unique_ptr<CCacheEntry> m_FoundEntry;
    // The entry being stored and its body file, the session's until the cache adds it.
    std::unique_ptr<CCacheEntry> m_NewEntry;
    std::unique_ptr<CCacheFile> m_BodyFile;
};

// The log-on of FTP for browsers.
struct WWWFTPLogOn {
    std::string m_FTPUser = "anonymous";
    // Empty until the URL gives one: the FTP dialogue then logs in with DefaultFTPPassword().
    // Read only then, so that accepting a connection never waits for the registry.
    std::string m_FTPPassword;
    bool m_FTPCredentialsFromURL = false;
};

// The hand-over from the SOCKS proxy (SetHandOver).
struct WWWHandOver {
    bool m_HandedOver = false;
    SOCKET m_HandedOverSocket = INVALID_SOCKET;
    std::string m_SOCKSTargetHost;
    DWORD m_SOCKSTargetPort = 0;
    DWORD m_WWWServicePort = 80;
};

}  // namespace kelvane
