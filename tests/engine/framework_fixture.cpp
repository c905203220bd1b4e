/*
 * Gives the engine tests three service classes that can be created by name, a capture of the
 * process-wide log queue, and helpers that return an object's archive bytes or a file's content.
 * LogCapture sorts what it pops into lines and records, and each getter hands out its list and
 * leaves it empty.
 */
#include "tests/engine/framework_fixture.h"

#include <fstream>
#include <sstream>

#include "foundation/archive.h"

namespace kelvane::test {

KELVANE_IMPLEMENT_DYNCREATE(CTestStreamService, CService, 1)
KELVANE_IMPLEMENT_DYNCREATE(CTestDatagramService, CService, 1)
KELVANE_IMPLEMENT_DYNCREATE(CTestSingleService, CService, 1)

namespace {
constexpr UINT kCaptureMessage = WM_USER + 200;
}

LogCapture::LogCapture() {
    theLogQueue.SetTarget(0, kCaptureMessage);
}

LogCapture::~LogCapture() {
    Drain();
    theLogQueue.SetTarget(0, kCaptureMessage);
}

void LogCapture::Drain() {
    // An empty queue pops null, which ends the loop; an item of neither kind is dropped.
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
    // Lines() empties the whole list, so lines meant for other files are gone after this call.
    for (const Line& line : Lines()) {
        if (line.file == file) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::vector<std::shared_ptr<HistoryRecord>> LogCapture::Records() {
    Drain();
    return std::exchange(m_Records, {});
}

std::vector<BYTE> ArchiveOf(CObject& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.GetBuffer();
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps line ends as they are; an unreadable file gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kelvane::test
