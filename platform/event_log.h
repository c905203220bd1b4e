#pragma once
// The event log: lines of an event source, each with its type. They go to syslog (facility daemon)
// with the source as identity, unless the environment variable KELVANE_EVENT_LOG names a file: then
// each line is appended there as "<source>\t<type>\t<text>\n" (for machines without a syslog daemon,
// and for tests of the real program). Tests in the process may replace the sink altogether.
//
// Any thread may call; nothing throws.

#include <functional>
#include <memory>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr WORD EVENTLOG_ERROR_TYPE = 1;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 2;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 4;

// "error", "warning" or "information".
const char* EventTypeName(WORD type);

// Where reported events go.
class EventLogSink {
  public:
    virtual ~EventLogSink() = default;
    // `text` is one line without its line end.
    virtual void Write(const std::string& source, WORD type, const std::string& text) = 0;
};

// Replaces the sink; null restores the default (syslog, or the file of KELVANE_EVENT_LOG).
void SetEventLogSink(std::shared_ptr<EventLogSink> sink);

// An event source; 0 is none.
using EventSourceHandle = std::uintptr_t;
EventSourceHandle RegisterEventSource(const std::string& source);
void DeregisterEventSource(EventSourceHandle handle);

// Reports `text` as one event of `type`. Trailing CR and LF are dropped and CR, LF and TAB inside
// become spaces, so every event is one line. False for an unknown handle.
bool ReportEvent(EventSourceHandle handle, WORD type, const std::string& text);

}  // namespace kelvane
