#pragma once
// The process entry of kelvane-engine: clears away an older installation, makes the program folder
// the current directory, handles a command-line switch, or else runs the engine's service in this
// process until it is stopped. Answers the process's exit code.

namespace kelvane {

int EngineMain(int argc, char** argv);

}  // namespace kelvane
