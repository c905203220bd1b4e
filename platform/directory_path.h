#pragma once
// Checks on a folder path that an administrator sends from outside, before the engine writes there.

#include <string>

namespace kelvane {

// True when `path` is absolute, has no "." or ".." part, and names an existing directory reached
// without following a symbolic link at any of its parts. Any thread may call it.
bool IsPlainDirectoryPath(const std::string& path);

}  // namespace kelvane
