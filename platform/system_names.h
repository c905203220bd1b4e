#pragma once
// Names of this machine and of the user the process runs as.

#include <string>

namespace kelvane {

// The host name; empty when it cannot be read.
std::string ComputerName();
// The login name of the effective user; empty when it has none.
std::string OperatingSystemUserName();

}  // namespace kelvane
