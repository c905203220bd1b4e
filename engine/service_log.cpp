// The service log file and its lines.

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/service.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "foundation/log_manager.h"
#include "platform/append_file.h"
#include "platform/clock.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

// Matches whole values, not bits: a combined level such as 65 (64 and 1) finds no line, and
// WriteLogLine then drops the message.
const char* LineOfLevel(DWORD level) {
    switch (level) {
        case kLogServiceInfo:
            return texts::kLineInfo;
        case kLogConfigChanged:
            return texts::kLineConfigChanged;
        case kLogError:
            return texts::kLineError;
        case kLogDebug:
            return texts::kLineDebug;
        default:
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<AppendFile> CService::GetLogFile() const {
    std::lock_guard lock(m_LogFileMutex);
    // The caller gets a shared reference, so a line being written keeps its file alive while
    // OpenLogFile switches to another.
    return m_LogFile;
}

void CService::OpenLogFile() {
    std::lock_guard lock(m_LogFileMutex);
    // Released first, so that every early or failed exit leaves no log file rather than the
    // previous one.
    m_LogFile.reset();
    if (m_LoggingEnabled == 0) {
        return;
    }
    const std::string directory =
        ConfigGetString(texts::kSettingsKey, texts::kLogDirectoryValue, texts::kDefaultLogDirectory);
    CreateLogFolder(directory);
    // The name is part of the file name: one that could name another folder gets no file.
    if (IsValidServiceName(m_Name)) {
        const std::string date = LogFileDateText(CurrentClock().WallTime());
        m_LogFile = AppendFile::Open(directory + "/" + m_Name + "." + date + ".log");
    }
    if (m_LogFile == nullptr) {
        // Logging is switched off after a failure, so later calls return early until the setting
        // is turned on again.
        m_LoggingEnabled = 0;
    }
}

void CService::Log(DWORD level, const char* format, ...) {
    std::string message;
    va_list args;
    va_start(args, format);
    FormatV(message, format, args);
    va_end(args);
    WriteLogLine(level, message);
}

void CService::WriteLogLine(DWORD level, const std::string& message) {
    const char* line = LineOfLevel(level);
    if (line == nullptr) {
        return;
    }
    EngineContext& engine = TheEngineContext();
    std::shared_ptr<AppendFile> file;
    std::string prefix;
    // The debug log takes precedence and ignores m_LogOptions; its lines carry the service's name
    // because the file belongs to the engine. Otherwise the level's bit must be set: with options
    // 65, level 64 is written and level 128 is not.
    if (engine.IsDebugLogEnabled()) {
        file = engine.DebugLogFile();
        // The tab is added after escaping, so it remains a plain separator.
        prefix = EscapeLogField(m_Name) + "\t";
    } else if ((level & m_LogOptions) != 0) {
        file = GetLogFile();
    }
    if (file == nullptr) {
        return;
    }
    const std::string time = LogTimeText(CurrentClock().WallTime());
    // The format is one of the fixed lines above; every text goes in as data.
    CLogManager::Log(file, line, time.c_str(), prefix.c_str(), EscapeLogField(message).c_str());
}

}  // namespace kelvane
