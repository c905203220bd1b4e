#pragma once
// Where the engine's files live: $KELVANE_HOME when set, else the folder of the running executable.

#include <string>

namespace kelvane {

// The program folder without a trailing "/".
std::string ProgramFolder();

// The application's name: the running executable's file name without any extension.
std::string ApplicationName();

// Makes relative paths in $KELVANE_HOME and $KELVANE_REGISTRY absolute against the current directory,
// so that they keep naming the same places after the process changes its directory (and in the
// programs it starts). Called first thing by a program that changes its directory.
void PinProgramFolder();

}  // namespace kelvane
