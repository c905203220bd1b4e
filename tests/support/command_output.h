#pragma once
// Runs a shell command line for a test (a script that writes expected bytes, a kelvane-reg export or
// import) and takes its standard output, or copies a registry through kelvane-reg. Header only, for test
// programs that link no support library.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/win_types.h"

namespace kelvane::test {

// The command's standard output, or nullopt when it could not run or exited with a failure.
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

// The bytes of a script's hexadecimal output line.
inline std::vector<BYTE> HexLineBytes(const std::string& hex) {
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Copies the open registry file `from` into the fresh file `copy` through `regProgram` (kelvane-reg):
// an export to the file `exported`, then an import; the copy is then the open store. False when a
// step failed.
inline bool CopyRegistryThroughExport(const std::string& regProgram, const std::string& from,
                                      const std::string& exported, const std::string& copy) {
    RegistryStore::Instance().Close();
    return CommandOutput("KELVANE_REGISTRY='" + from + "' '" + regProgram + "' export > '" + exported +
                         "'") &&
           CommandOutput("KELVANE_REGISTRY='" + copy + "' '" + regProgram + "' import '" + exported + "'") &&
           RegistryStore::Instance().OpenFile(copy);
}

}  // namespace kelvane::test
