#pragma once
// The log file of the current day for the logs whose name carries the date: the folder is
// "LogFileDirectory" of "Settings" (default "Logs"), created when missing, and the date is the local
// date of CurrentClock() written "%d%b%y". Any thread.

#include <memory>

#include "platform/append_file.h"

namespace kelvane {

// Opens the file that `nameFormat` names from the folder and the date (two "%s", in that order,
// "%s/Scheduler.%s.log") for appending; null when it cannot be opened.
std::shared_ptr<AppendFile> OpenDayLogFile(const char* nameFormat);

}  // namespace kelvane
