// The session's side of the web cache: the decision before a request is forwarded (answer from the
// stored copy, revalidate it, or fetch and store), the stored copy sent to the browser, and the entry
// that a relayed response fills.
//
// A body is stored only when it is whole: a "content-length" equal to the body file's size, or no
// "content-length" and an orderly close by the server (not a reset); the stored size is the file's,
// and a body beyond what the index's 32 bits hold is not stored.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/text_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "platform/clock.h"
#include "www/http_date.h"
#include "www/mime_type.h"
#include "www/www_cache.h"
#include "www/www_session.h"
#include "www/www_texts.h"

namespace kelvane {

namespace {

namespace texts = www_texts::cache;

constexpr DWORD kSecondsPerDay = 86400;
constexpr std::uint64_t kLargestStoredSize = std::numeric_limits<DWORD>::max();
constexpr std::size_t kSendBlockSize = 16384;
constexpr DWORD kPauseAfterCopyMs = 500;
// What the browser may still send while the copy's connection closes.
constexpr DWORD kDroppedAfterCopy = 65536;

std::chrono::sys_seconds FromCacheTime(DWORD time) {
    return std::chrono::sys_seconds(std::chrono::seconds(time));
}

// The "content-length" value as a number; nothing when absent or not a plain number.
std::optional<std::uint64_t> ContentLength(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) {
        return std::nullopt;
    }
    return std::stoull(text);
}

}  // namespace

void CWWWSession::CheckCache() {
    m_Cache.m_CacheAction = kCacheFetch;
    m_Cache.m_StoreInCache = false;
    m_Cache.m_FoundEntry.reset();
    if ((m_IsNonProxyRequest != 0 && m_CacheNonProxyRequests == 0) || !m_Request->m_Query.empty() ||
        !theWWWCache.IsCacheable(*this, m_Request->m_Scheme, m_Request->m_Method,
                                 GetRequestHeader("Authorization"))) {
        return;
    }
    const DWORD options = theWWWCache.GetCacheOptions();
    m_Cache.m_StoreInCache = (options & kCacheStoreResponses) != 0;
    if (EqualsIgnoringCase(GetRequestHeader("Pragma"), "no-cache")) {
        // The response replaces the stored copy.
        RemoveRequestHeader("If-Modified-Since");
        return;
    }
    const std::string browserDate = GetRequestHeader("If-Modified-Since");
    if (std::optional<CCacheEntry> found = theWWWCache.FindCopy(m_Request->m_URL)) {
        m_Cache.m_FoundEntry = std::make_unique<CCacheEntry>(std::move(*found));
    }
    if (!m_Cache.m_FoundEntry || (options & kCacheServeCopies) == 0) {
        m_Cache.m_CacheAction = browserDate.empty() ? kCacheFetch : kCacheRevalidateThenNotModified;
        return;
    }
    const CCacheEntry& entry = *m_Cache.m_FoundEntry;
    const DWORD interval =
        theWWWCache.GetDaysBeforeCheck(EqualsIgnoringCase(entry.m_ContentType, "text/html")) * kSecondsPerDay;
    const DWORD now = CacheTimeNow();
    const bool fresh = interval < now && entry.m_LastAccess > now - interval;
    std::chrono::sys_seconds browserTime{};
    const bool readable = !browserDate.empty() && ParseHTTPDate(browserDate, browserTime);
    if (readable && browserTime > FromCacheTime(entry.m_LastModified)) {
        m_Cache.m_CacheAction = kCacheRevalidateThenNotModified;
        return;
    }
    if (readable && browserTime == FromCacheTime(entry.m_LastModified)) {
        m_Cache.m_CacheAction = fresh ? kCacheNotModified : kCacheRevalidateThenNotModified;
    } else {
        m_Cache.m_CacheAction = fresh ? kCacheSendCopy : kCacheRevalidateThenSend;
    }
    theWWWCache.Touch(m_Request->m_URL);
    if (m_Cache.m_CacheAction == kCacheRevalidateThenSend) {
        SetRequestHeader("If-Modified-Since", FormatHTTPDate(FromCacheTime(entry.m_LastModified), false));
    }
}

bool CWWWSession::SendCachedResource() {
    if (!m_Cache.m_FoundEntry) {
        return false;
    }
    const CCacheEntry& entry = *m_Cache.m_FoundEntry;
    std::ifstream body(theWWWCache.BodyPath(entry.m_FileName), std::ios::binary);
    if (!body.is_open()) {
        return false;
    }
    LogService(kServiceLogDebug, texts::kSendingCachedResource, static_cast<unsigned>(ThreadId()));
    theWWWCache.RecordHit(m_Request->m_URL);
    try {
        const auto now = std::chrono::floor<std::chrono::seconds>(CurrentClock().WallTime());
        m_ClientSocket.SendFormatted(texts::kCachedResponseHeader, FormatHTTPDate(now, true).c_str(),
                                     texts::kServerName, entry.m_ContentType.c_str(),
                                     FormatHTTPDate(FromCacheTime(entry.m_LastModified), false).c_str(),
                                     static_cast<int>(entry.m_Size));
        std::vector<char> block(kSendBlockSize);
        while (body.read(block.data(), static_cast<std::streamsize>(block.size())) || body.gcount() > 0) {
            m_ClientSocket.Send(block.data(), static_cast<int>(body.gcount()));
        }
    } catch (const X1SocketException&) {
        LogService(kServiceLogDebug, "%s", texts::kSendCachedFailed);
        return true;
    }
    body.close();
    // The bytes reach the browser before the connection closes: the sending side ends, and the pause
    // ends early once the browser closes in turn.
    m_ClientSocket.CloseAfterReply(kPauseAfterCopyMs, kDroppedAfterCopy);
    return true;
}

void CWWWSession::CreateCacheEntry() {
    const std::optional<std::uint64_t> length = ContentLength(GetResponseHeader("content-length"));
    if (length && *length > kLargestStoredSize) {
        return;
    }
    std::unique_ptr<CCacheEntry> entry = theWWWCache.CreateEntry(m_Request->m_URL);
    if (entry == nullptr) {
        LogService(kServiceLogError, "%s", texts::kEntryCreationFailed);
        LogService(kServiceLogDebug, "%s", texts::kEntryCreationFailed);
        return;
    }
    auto file = std::make_unique<CCacheFile>(theWWWCache.BodyPath(entry->m_FileName));
    if (!file->Create()) {
        return;
    }
    m_Cache.m_NewEntry = std::move(entry);
    m_Cache.m_BodyFile = std::move(file);
    m_Cache.m_CacheEntryOpen = true;
}

bool CWWWSession::WriteCacheEntry(const char* data, int count) {
    return m_Cache.m_BodyFile != nullptr && m_Cache.m_BodyFile->Write(data, static_cast<std::size_t>(count));
}

bool CWWWSession::CacheEntryMatchesLength(const std::string& contentLength) {
    const std::optional<std::uint64_t> length = ContentLength(contentLength);
    return length && m_Cache.m_BodyFile != nullptr && *length == m_Cache.m_BodyFile->GetSize();
}

void CWWWSession::FinishCacheEntry(bool complete) {
    m_Cache.m_CacheEntryOpen = false;
    std::unique_ptr<CCacheEntry> entry = std::move(m_Cache.m_NewEntry);
    std::unique_ptr<CCacheFile> file = std::move(m_Cache.m_BodyFile);
    if (entry == nullptr || file == nullptr) {
        return;
    }
    file->Close();
    const std::uint64_t size = file->GetSize();
    const std::string lengthText = GetResponseHeader("content-length");
    // A server that closes before the length it announced has not sent the whole body.
    const std::optional<std::uint64_t> length = ContentLength(lengthText);
    const bool whole = lengthText.empty() || (length && *length == size);
    if (!complete || !whole || size > kLargestStoredSize) {
        file->Delete();
        return;
    }
    std::chrono::sys_seconds lastModified{};
    entry->m_LastModified = ParseHTTPDate(GetResponseHeader("last-modified"), lastModified)
                                ? static_cast<DWORD>(lastModified.time_since_epoch().count())
                                : CacheTimeNow();
    entry->m_Size = static_cast<DWORD>(size);
    const std::string type = GetResponseHeader("content-type");
    entry->m_ContentType = type.empty() ? GetMimeType(m_Request->m_Path) : type;
    theWWWCache.AddEntry(std::move(entry));
}

}  // namespace kelvane
