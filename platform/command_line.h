#pragma once
// The process's command-line text: the program's arguments joined by single spaces, as the entry
// point hands them over. Options that the process consumes (such as the language option) are cut
// out of it, so later readers see only what is left. Thread-safe; nothing here throws.

#include <string>

namespace kelvane {

// Called by main before anything reads the text.
void SetProcessCommandLine(int argc, const char* const* argv);
void SetProcessCommandLineText(std::string text);
std::string GetProcessCommandLineText();

}  // namespace kelvane
