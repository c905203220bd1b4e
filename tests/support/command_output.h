#pragma once
// Runs a shell command line and takes its standard output, for tests that drive real programs
// (kelvane-reg, python scripts that write expected bytes).

#include <cstdio>
#include <optional>
#include <string>

namespace kelvane::test {

// The standard output of `command`, or nullopt when it could not run or ended with a failure.
inline std::optional<std::string> CommandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    return pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

}  // namespace kelvane::test
