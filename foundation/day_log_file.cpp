/*
 * Builds the log path from the configured folder and the current date on each call, so a call
 * after midnight names the new day's file.
 */
#include "foundation/day_log_file.h"

#include <string>

#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/foundation_texts.h"
#include "foundation/log_format.h"
#include "platform/clock.h"

namespace kelvane {

namespace texts = foundation_texts;

std::shared_ptr<AppendFile> OpenDayLogFile(const char* nameFormat) {
    const std::string directory = ConfigGetString(texts::kLogSettingsKey, texts::kLogFileDirectoryValue,
                                                  texts::kDefaultLogFileDirectory);
    // Comes before the open, since a file cannot be created in a missing folder.
    CreateLogFolder(directory);
    std::string path;
    FormatString(path, nameFormat, directory.c_str(), LogFileDateText(CurrentClock().WallTime()).c_str());
    return AppendFile::Open(path);
}

}  // namespace kelvane
