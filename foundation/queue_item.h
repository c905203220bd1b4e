#pragma once
// What travels through a CThreadMessageQueue. Items are held by shared pointer: whoever takes one out
// drops its reference after use, and a producer that still needs the item keeps its own.

#include <memory>
#include <string>

#include "platform/append_file.h"

namespace kelvane {

// Item types.
inline constexpr int kQueueItemLogLine = 0;        // a CLogEntry
inline constexpr int kQueueItemHistoryRecord = 1;  // a finished session's history record

class CQueueItem {
  public:
    CQueueItem() = default;
    explicit CQueueItem(int type) : m_nType(type) {}
    virtual ~CQueueItem();

    int m_nType = kQueueItemLogLine;
};

// One finished log line for one file.
class CLogEntry : public CQueueItem {
  public:
    CLogEntry(std::shared_ptr<AppendFile> file, std::string text)
        : CQueueItem(kQueueItemLogLine), m_File(std::move(file)), m_Text(std::move(text)) {}

    // Keeps the file open until the line is written, even if its owner has reopened the log since.
    std::shared_ptr<AppendFile> m_File;
    // The line exactly as it stands in the file, line end included.
    std::string m_Text;
};

}  // namespace kelvane
