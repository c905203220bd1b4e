// The server's response: its header collected up to the first end marker, split into status line
// and headers, judged for the cache and rebuilt as HTTP/1.0; then the relay of its body.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/text_helpers.h"
#include "www/cache_control_parser.h"
#include "www/response_header_parser.h"
#include "www/www_cache.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace texts = www_texts;

namespace {

// The shortest buffer that is judged by its "HTTP/1." tag.
constexpr std::int32_t kTagJudgedAfter = 8;
// Where the status code of an "HTTP/1.x " status line stands.
constexpr std::int32_t kStatusCodeAt = 9;
// The longest "200" response header waited for; one that has not ended by then passes unchanged.
constexpr std::int32_t kMaxResponseHeader = 64 * 1024;

// Where the body begins: right after the earliest of the three end markers; -1 when none is there.
std::int32_t BodyStart(const CByteBuffer& buffer) {
    std::int32_t start = -1;
    std::int32_t earliest = -1;
    for (const char* marker : {"\r\n\r\n", "\n\n", "\n\r\n"}) {
        const std::int32_t at = buffer.Search(marker);
        if (at >= 0 && (earliest < 0 || at < earliest)) {
            earliest = at;
            start = at + static_cast<std::int32_t>(std::strlen(marker));
        }
    }
    return start;
}

bool StatusCodeIs(const CByteBuffer& buffer, const char* code) {
    for (std::int32_t index = 0; index < 3; ++index) {
        if (buffer.Length() <= kStatusCodeAt + index ||
            buffer.ByteAt(kStatusCodeAt + index) != static_cast<std::uint8_t>(code[index])) {
            return false;
        }
    }
    return true;
}

// The decimal number at the start of `text`; 0 when none stands there. Saturates instead of wrapping.
DWORD StatusNumber(const std::string& text) {
    DWORD value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value > 100000000 ? value : value * 10 + static_cast<DWORD>(c - '0');
    }
    return value;
}

}  // namespace

// Moves the bytes from `bodyStart` on out of the header buffer into the read buffer.
void CWWWSession::MoveResponseBody(std::int32_t bodyStart) {
    CByteBuffer& header = m_Response->m_ResponseHeaderBuffer;
    const std::int32_t body = header.Length() - bodyStart;
    const char* data = reinterpret_cast<const char*>(header.Data()) + bodyStart;
    m_Client.m_ReadCount = body;
    if (body > CWWWSession::kReadBufferSize) {
        // Only a response that passes unchanged has this much body here (otherwise the header ends
        // within the last receive), and no header of ours goes before it: what does not fit the read
        // buffer goes to the browser at once, the rest through the relay.
        const std::int32_t first = body - CWWWSession::kReadBufferSize;
        m_ClientSocket.Send(data, first);
        data += first;
        m_Client.m_ReadCount = CWWWSession::kReadBufferSize;
    }
    if (m_Client.m_ReadCount > 0) {
        std::memmove(m_Client.m_ReadBuffer, data, static_cast<std::size_t>(m_Client.m_ReadCount));
        LogService(kServiceLogDebug, texts::kResponseHasBody, static_cast<unsigned>(body));
    }
    m_Client.m_ReadBuffer[m_Client.m_ReadCount] = '\0';
    header.DropTail(body);
}

// The response side of the cache decision: what the status means for the cache action and whether
// the response may be stored.
void CWWWSession::JudgeResponseForCache() {
    if (m_Response->m_StatusCode == 200) {
        m_Cache.m_CacheAction = CWWWSession::kCacheFetch;
        if (!m_Cache.m_StoreInCache) {
            return;
        }
        if (EqualsIgnoringCase(GetResponseHeader("Pragma"), "no-cache")) {
            LogService(kServiceLogDebug, "%s", texts::kPragmaNoCache);
            m_Cache.m_StoreInCache = false;
        } else if (!GetResponseHeader("Set-Cookie").empty()) {
            LogService(kServiceLogDebug, "%s", texts::kCookieSet);
            m_Cache.m_StoreInCache = false;
        } else if (!GetResponseHeader("Accept-Cookie").empty()) {
            LogService(kServiceLogDebug, "%s", texts::kCookieRequired);
            m_Cache.m_StoreInCache = false;
        } else if (CacheControlForbidsStoring(GetResponseHeader("Cache-Control"))) {
            // A response meant for this browser alone, or for no store at all.
            m_Cache.m_StoreInCache = false;
        }
        return;
    }
    if (m_Response->m_StatusCode == 304) {
        // The revalidated copy is still good.
        if (m_Cache.m_CacheAction == CWWWSession::kCacheRevalidateThenSend) {
            m_Cache.m_CacheAction = CWWWSession::kCacheSendCopy;
        } else if (m_Cache.m_CacheAction == CWWWSession::kCacheRevalidateThenNotModified) {
            m_Cache.m_CacheAction = CWWWSession::kCacheNotModified;
        }
        m_Cache.m_StoreInCache = false;
        return;
    }
    LogService(kServiceLogDebug, texts::kUnintercepted, static_cast<unsigned>(m_Response->m_StatusCode));
    m_Cache.m_CacheAction = CWWWSession::kCacheFetch;
    m_Cache.m_StoreInCache = false;
}

// The cached copy has gone: the whole resource is fetched on a new connection and relayed as it
// comes (the response header already counts as complete).
void CWWWSession::FetchAgain() {
    LogService(kServiceLogError, "%s", texts::kCacheFileMissingAtResponse);
    m_Cache.m_CacheAction = CWWWSession::kCacheFetch;
    // The revalidation's answer must not go out as the body of the new request.
    m_Client.m_ReadCount = 0;
    m_ServerSocket.Close();
    RemoveRequestHeader("If-Modified-Since");
    HTTPProcessRequest();
}

int CWWWSession::HTTPReceiveResponse() {
    const int count = m_ServerSocket.Receive(m_Client.m_ReadBuffer, kReadBufferSize);
    if (count <= 0) {
        return 0;
    }
    if (!m_Response->m_ResponseHeaderBuffer.Append(m_Client.m_ReadBuffer, count)) {
        LogService(kServiceLogDebug, "%s", texts::kResponseMemory);
        Terminate(kEndOutOfMemory);
        return 0;
    }
    std::int32_t bodyStart = 0;
    if (m_Response->m_ResponseHeaderBuffer.Length() > kTagJudgedAfter &&
        !m_Response->m_ResponseHeaderBuffer.StartsWith("HTTP/1.")) {
        LogService(kServiceLogDebug, "%s", texts::kNoHTTPTag);
    } else if ((bodyStart = BodyStart(m_Response->m_ResponseHeaderBuffer)) < 0) {
        bodyStart = 0;
        if (StatusCodeIs(m_Response->m_ResponseHeaderBuffer, "200")) {
            if (m_Response->m_ResponseHeaderBuffer.Length() <= kMaxResponseHeader) {
                LogService(kServiceLogDebug, "%s", texts::kMoreToCome200);
                return 0;
            }
            // A header that never ends is not held without limit: it reaches the browser as it came.
            LogService(kServiceLogDebug, texts::kHeaderTooLong, static_cast<unsigned>(kMaxResponseHeader));
            m_Response->m_ResponseHeaderToParse = false;
        } else if (StatusCodeIs(m_Response->m_ResponseHeaderBuffer, "304")) {
            LogService(kServiceLogDebug, "%s", texts::kNoEnd304);
            m_Response->m_StatusCode = 304;
        } else {
            m_Response->m_ResponseHeaderToParse = false;
            LogService(kServiceLogDebug, "%s", texts::kNoEndNot200);
        }
    }
    MoveResponseBody(bodyStart);
    MarkResponseHeaderComplete();
    return 1;
}

void CWWWSession::ParseResponseHeader() {
    if (!m_Response->m_ResponseHeaderToParse) {
        return;
    }
    const ParsedResponse parsed =
        ParseResponseHeaderText(reinterpret_cast<const char*>(m_Response->m_ResponseHeaderBuffer.Data()),
                                static_cast<std::size_t>(m_Response->m_ResponseHeaderBuffer.Length()));
    for (const auto& [name, value] : parsed.headers) {
        AddResponseHeader(name, value);
    }
    m_Response->m_ResponseVersion = parsed.version;
    m_Response->m_Reason = parsed.reason;
    if (m_Response->m_StatusCode == 0) {
        m_Response->m_StatusCode = StatusNumber(parsed.code);
    }
    // The browser's connection ends with this response, whatever the server offered.
    while (m_Response->m_ResponseHeaders.Remove("connection")) {
    }
}

void CWWWSession::ProcessResponse() {
    if (!m_Response->m_ResponseHeaderToParse) {
        return;
    }
    LogService(kServiceLogDebug, texts::kProcessingResponse, static_cast<unsigned>(ThreadId()),
               static_cast<unsigned>(m_Response->m_StatusCode));
    JudgeResponseForCache();
    switch (m_Cache.m_CacheAction) {
        case kCacheNotModified:
            m_ClientSocket.Send(texts::kUseCachedCopy, static_cast<int>(std::strlen(texts::kUseCachedCopy)));
            Terminate(kEndNormal);
            return;
        case kCacheSendCopy:
            if (SendCachedResource()) {
                Terminate(kEndNormal);
                return;
            }
            FetchAgain();
            return;
        default:
            break;
    }
    if (m_Cache.m_StoreInCache && (theWWWCache.GetCacheOptions() & kCacheStoreResponses) != 0) {
        CreateCacheEntry();
    }
    if (m_Response->m_StatusCode != 0 && !m_Response->m_ResponseVersion.empty()) {
        char statusLine[64];
        std::snprintf(statusLine, sizeof statusLine, "%s %3u ", texts::kResponseVersion,
                      static_cast<unsigned>(m_Response->m_StatusCode));
        std::string header =
            statusLine + m_Response->m_Reason + "\r\n" + m_Response->m_ResponseHeaders.Text() + "\r\n";
        // The body's first piece, read with the header, leaves in the header's send: for a small
        // response one send and one segment fewer, the same bytes in the same order. A piece that
        // also goes to the cache takes the relay's way.
        if (m_Client.m_ReadCount > 0 && !m_Cache.m_CacheEntryOpen) {
            header.append(m_Client.m_ReadBuffer, static_cast<std::size_t>(m_Client.m_ReadCount));
            m_Client.m_ReadCount = 0;
            m_Client.m_ReadBuffer[0] = '\0';
        }
        m_ClientSocket.Send(header.data(), static_cast<int>(header.size()));
    }
}

bool CWWWSession::ReadServerData() {
    const int count = m_ServerSocket.Receive(m_Client.m_ReadBuffer, m_Client.m_ReadBuffer.Room());
    m_Client.m_ReadCount = count > 0 ? count : 0;
    m_Client.m_ReadBuffer[m_Client.m_ReadCount] = '\0';
    return m_Client.m_ReadCount > 0;
}

int CWWWSession::MoveServerData() {
    // Only the pieces of a long body, and only while no copy goes to the cache, pass outside the
    // read buffer.
    if (m_Client.m_ReadBuffer.Room() < kWWWBodyPieceSize || m_Cache.m_CacheEntryOpen) {
        return -1;
    }
    const int count =
        m_ServerSocket.RelayTo(m_ClientSocket, m_Client.m_ReadBuffer.Room(), m_Response->m_BodyPipe);
    if (count >= 0) {
        // The buffer holds none of these bytes.
        m_Client.m_ReadCount = 0;
    }
    return count;
}

void CWWWSession::RelayServerData() {
    if (m_Client.m_ReadCount <= 0) {
        return;
    }
    if (m_Cache.m_CacheEntryOpen && !WriteCacheEntry(m_Client.m_ReadBuffer, m_Client.m_ReadCount)) {
        // The cache file's writer leaves the system's error number.
        LogService(kServiceLogError, texts::kCacheWriteFailed, static_cast<unsigned>(errno));
        FinishCacheEntry(false);
    }
    m_ClientSocket.Send(m_Client.m_ReadBuffer, m_Client.m_ReadCount);
}

}  // namespace kelvane
