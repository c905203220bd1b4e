#pragma once
// A secret typed at the terminal: the prompt goes to the terminal, the typed line is not echoed.

#include <string>

namespace kelvane {

// Shows `prompt` on the controlling terminal and reads one line from it with echo off; the line end
// is dropped. False when the process has no terminal or the line cannot be read.
bool ReadSecretFromTerminal(const char* prompt, std::string& secret);

}  // namespace kelvane
