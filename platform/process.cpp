/*
 * Thin wrappers around system calls that report failure through their result instead of throwing.
 */
#include "platform/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace kelvane {

namespace {
// Atomic, as a sink may be installed while other threads write trace lines.
std::atomic<void (*)(const std::string&)> debugSink{nullptr};
}

std::string ModuleFileName() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool SetCurrentDirectory(const std::string& folder) {
    return chdir(folder.c_str()) == 0;
}

void Sleep(DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ExitProcess(int exitCode) {
    // `_exit` flushes no stdio buffers and runs no exit handlers, so buffered output would be lost
    // without this.
    std::fflush(nullptr);
    _exit(exitCode);
}

bool RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return true;
    }
    // An unprivileged process may raise its soft limit only as far as the hard one.
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void OutputDebugString(const std::string& line) {
    // Loaded once, so that a sink removed after the test cannot lead to a call through null.
    if (auto sink = debugSink.load()) {
        sink(line);
    }
}

void SetDebugOutputSink(void (*sink)(const std::string& line)) {
    debugSink = sink;
}

}  // namespace kelvane
