#pragma once
// Where the foundation reports a fault it has handled (a corrupted stored value ...) when the caller
// has no log of its own to receive it. By default the line goes to standard error; the engine points
// it at its own log once that is open.

#include <functional>
#include <string>

namespace kelvane {

using DiagnosticSink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty function restores standard error. Any thread may call either function.
void SetDiagnosticSink(DiagnosticSink sink);
void ReportDiagnostic(const std::string& line);

}  // namespace kelvane
