#pragma once
// Where the engine's files live: $KELVANE_HOME when set, else the folder of the running executable.

#include <string>

namespace kelvane {

// The program folder without a trailing "/".
std::string ProgramFolder();

// The application's name: the running executable's file name without any extension.
std::string ApplicationName();

}  // namespace kelvane
