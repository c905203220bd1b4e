#pragma once
// One command run as a child process without a shell, for the dial-up layer's dial and hang-up
// scripts: the program and its arguments are the blank-separated words of a text (no quoting, no
// expansion), the environment is the process's own plus the variables given, standard input and
// output are /dev/null, and no descriptor of the process reaches the child. The child leads a
// process group of its own, so that a time-out ends whatever it started too.
//
// Threads: any thread may run a command; the call blocks until the child has been reaped.
//
// StartDetachedCommand starts a program and does not wait for it: see there.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

struct ChildCommandResult {
    bool started = false;   // the program could be started
    bool timedOut = false;  // it ran past the time limit and was killed
    int exitCode = -1;      // its exit status when it ended by itself; -1 otherwise
};

// The words of `commandLine`, split at blanks and tabs.
std::vector<std::string> SplitCommandWords(const std::string& commandLine);

// Runs `commandLine` with `environment` added, waits for it at most `timeoutMs` (then kills its
// process group) and reaps it. `cancelled`, when given, is asked every poll; a true answer kills the
// child as a time-out does.
ChildCommandResult RunChildCommand(const std::string& commandLine,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   DWORD timeoutMs, const std::function<bool()>& cancelled = {});

// Starts `words` (the first is the program, looked up through PATH) with the process's environment
// and `folder` as its working directory, and returns at once: a short reaper thread takes the
// child's end, so that no zombie stays. With `hidden`, standard input, output and error are
// /dev/null; otherwise the child has the process's own. No other descriptor reaches the child.
// Answers 0, or the errno of the failure when the program could not be started.
int StartDetachedCommand(const std::vector<std::string>& words, bool hidden, const std::string& folder);

}  // namespace kelvane
