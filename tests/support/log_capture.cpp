/*
 * Drain sorts queued items into two stores, text lines and history records, and drops other kinds.
 * Each reader drains first, then empties its own store, so taking lines leaves the records waiting
 * for Records().
 */
#include "tests/support/log_capture.h"

#include <utility>

namespace kelvane::test {

namespace {
constexpr UINT kCaptureMessage = WM_USER + 200;
}

LogCapture::LogCapture() {
    theLogQueue.SetTarget(0, kCaptureMessage);
}

LogCapture::~LogCapture() {
    // Empties the queue so that leftovers do not reach a later capture.
    Drain();
    theLogQueue.SetTarget(0, kCaptureMessage);
}

void LogCapture::Drain() {
    while (auto item = theLogQueue.Pop()) {
        if (auto* line = dynamic_cast<CLogEntry*>(item.get())) {
            m_Lines.push_back({line->m_File, line->m_Text});
        } else if (auto record = std::dynamic_pointer_cast<HistoryRecord>(item)) {
            m_Records.push_back(record);
        }
    }
}

std::vector<LogCapture::Line> LogCapture::Lines() {
    Drain();
    return std::exchange(m_Lines, {});
}

std::vector<std::string> LogCapture::LinesFor(const std::shared_ptr<AppendFile>& file) {
    std::vector<std::string> texts;
    // Lines() hands over the whole store, so lines for other files are lost here and a second call
    // sees only newer ones.
    for (const Line& line : Lines()) {
        if (line.file == file) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

bool LogCapture::Contains(const std::shared_ptr<AppendFile>& file, const std::string& part) {
    for (const std::string& line : LinesFor(file)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::shared_ptr<HistoryRecord>> LogCapture::Records() {
    Drain();
    return std::exchange(m_Records, {});
}

}  // namespace kelvane::test
