/*
 * Turns a registered handle back into its source name and passes the text, made into one line, to
 * a sink. Sources and sink sit in one registry under one mutex; without a sink set, the first
 * report creates the default one, which then stays until it is replaced. ReportEvent copies the
 * name and the sink pointer under that mutex but writes after releasing it, so a slow sink does
 * not hold up registration, and a sink must cope with concurrent calls.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/platform_texts.h"

namespace kelvane {

namespace texts = platform_texts;

namespace {

class SyslogSink final : public EventLogSink {
  public:
    void Write(const std::string& source, WORD type, const std::string& text) override {
        // The syslog identity belongs to the whole process: the lock keeps another thread from
        // changing it between openlog and syslog.
        std::lock_guard lock(mutex_);
        // openlog keeps the pointer it is given, so the identity lives as long as the sink.
        if (identity_ != source) {
            identity_ = source;
            openlog(identity_.c_str(), LOG_PID, LOG_DAEMON);
        }
        // Passed through "%s", so that a percent sign in the text is not read as a format.
        syslog(Priority(type), "%s", text.c_str());
    }

  private:
    static int Priority(WORD type) {
        switch (type) {
            case EVENTLOG_ERROR_TYPE:
                return LOG_ERR;
            case EVENTLOG_WARNING_TYPE:
                return LOG_WARNING;
            default:
                return LOG_INFO;
        }
    }
    std::mutex mutex_;
    std::string identity_;
};

class FileSink final : public EventLogSink {
  public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    void Write(const std::string& source, WORD type, const std::string& text) override {
        // Opened for each line, so that several processes can share the file and each line lands
        // whole with one append.
        int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        std::string line = source + "\t" + EventTypeName(type) + "\t" + text + "\n";
        [[maybe_unused]] auto written = write(fd, line.data(), line.size());
        close(fd);
    }

  private:
    std::string path_;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<EventLogSink> sink;
    std::map<EventSourceHandle, std::string> sources;
    // Counts from 1 because 0 means no source. A name registered twice gets two handles, each
    // ended on its own.
    EventSourceHandle next = 1;
};

Registry& Sources() {
    static Registry registry;
    return registry;
}

// The variable is read when the sink is made, so a later change has no effect until the sink is
// reset to null. An empty value counts as unset.
std::shared_ptr<EventLogSink> DefaultSink() {
    if (const char* file = std::getenv(texts::kEventLogVariable); file != nullptr && *file != '\0') {
        return std::make_shared<FileSink>(file);
    }
    return std::make_shared<SyslogSink>();
}

// The tab separates the fields of a file line, so it may not occur inside the text. "a\tb\r\n"
// becomes "a b", and "a\r\nb" gets two spaces.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

const char* EventTypeName(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE:
            return "error";
        case EVENTLOG_WARNING_TYPE:
            return "warning";
        default:
            return "information";
    }
}

void SetEventLogSink(std::shared_ptr<EventLogSink> sink) {
    auto& registry = Sources();
    std::lock_guard lock(registry.mutex);
    // A report already under way holds its own reference to the old sink and may still write to it
    // after this returns.
    registry.sink = std::move(sink);
}

EventSourceHandle RegisterEventSource(const std::string& source) {
    auto& registry = Sources();
    std::lock_guard lock(registry.mutex);
    EventSourceHandle handle = registry.next++;
    registry.sources.emplace(handle, source);
    return handle;
}

void DeregisterEventSource(EventSourceHandle handle) {
    auto& registry = Sources();
    std::lock_guard lock(registry.mutex);
    registry.sources.erase(handle);
}

bool ReportEvent(EventSourceHandle handle, WORD type, const std::string& text) {
    auto& registry = Sources();
    std::shared_ptr<EventLogSink> sink;
    std::string source;
    {
        std::lock_guard lock(registry.mutex);
        auto found = registry.sources.find(handle);
        if (found == registry.sources.end()) {
            return false;
        }
        source = found->second;
        if (!registry.sink) {
            registry.sink = DefaultSink();
        }
        sink = registry.sink;
    }
    sink->Write(source, type, OneLine(text));
    return true;
}

}  // namespace kelvane
