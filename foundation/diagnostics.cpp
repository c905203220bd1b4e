/*
 * Passes each line to one process-wide sink, guarded by a mutex, or to standard error when none is
 * set.
 */
#include "foundation/diagnostics.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kelvane {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const DiagnosticSink> currentSink;

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(sinkMutex);
    currentSink = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
}

void ReportDiagnostic(const std::string& line) {
    std::shared_ptr<const DiagnosticSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        // The sink runs outside the lock, so it may call these functions itself; the copied
        // pointer keeps it alive if it is replaced meanwhile.
        sink = currentSink;
    }
    if (sink) {
        (*sink)(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace kelvane
