#pragma once
// The running process: its program file, its current directory, pauses and its end.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

// The full path of the running program; empty when it cannot be read.
std::string ModuleFileName();

// False when `folder` cannot be made the current directory.
bool SetCurrentDirectory(const std::string& folder);

// Suspends the calling thread for `ms` milliseconds of real time.
void Sleep(DWORD ms);

// Ends the process at once with `exitCode`, after flushing the standard streams. Static objects are
// not destroyed, since other threads may still be using them.
[[noreturn]] void ExitProcess(int exitCode);

// Raises the soft limit of open descriptors to the hard limit: every connection of a service holds
// one. False when the system refused.
bool RaiseOpenFileLimit();

// A trace line for a debugger. Nobody listens unless a sink is installed (tests); the line goes
// nowhere else. Any thread may call.
void OutputDebugString(const std::string& line);
void SetDebugOutputSink(void (*sink)(const std::string& line));

}  // namespace kelvane
