#pragma once
// A capture of what reaches the log writer's queue, for the tests of whatever logs.

#include <memory>
#include <string>
#include <vector>

#include "engine/history_record.h"
#include "foundation/log_manager.h"

namespace kelvane::test {

// Takes everything posted to theLogQueue (in place of the writer thread) for the calling thread.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    // The lines queued since the last call, with the file each was meant for.
    struct Line {
        std::shared_ptr<AppendFile> file;
        std::string text;
    };
    std::vector<Line> Lines();
    // Only the texts of the lines for `file`.
    std::vector<std::string> LinesFor(const std::shared_ptr<AppendFile>& file);
    // True when one of the lines for `file` holds `part`; the lines are taken as by LinesFor.
    bool Contains(const std::shared_ptr<AppendFile>& file, const std::string& part);
    std::vector<std::shared_ptr<HistoryRecord>> Records();

  private:
    void Drain();
    std::vector<Line> m_Lines;
    std::vector<std::shared_ptr<HistoryRecord>> m_Records;
};

}  // namespace kelvane::test
