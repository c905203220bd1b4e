/*
 * Turns the kernel release reported by uname into a version record, reading up to three numbers
 * from the front of the text and falling back to the record's defaults.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <charconv>

namespace kelvane {

namespace {

constexpr DWORD kLowestReportedMajor = 4;

// Reads a decimal number at the front of `text` and steps over it and one following '.'.
bool TakeNumber(std::string_view& text, DWORD& number) {
    const char* end = text.data() + text.size();
    // Fails on a missing number and on one too large for a DWORD.
    const auto [next, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc{}) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
    }
    return true;
}

}  // namespace

OsVersionRecord OsVersionRecordFromRelease(std::string_view release) {
    OsVersionRecord record;
    DWORD major = 0;
    DWORD minor = 0;
    // "3.10.0" and "6-rc1" both give the default 4.0 with build 0, the first for its major, the
    // second for lack of a minor.
    if (!TakeNumber(release, major) || !TakeNumber(release, minor) || major < kLowestReportedMajor) {
        return record;
    }
    record.majorVersion = major;
    record.minorVersion = minor;
    DWORD build = 0;
    // Optional: "5.15.167" gives build 167, while "6.1-rc1" keeps 6.1 with build 0.
    if (TakeNumber(release, build)) {
        record.buildNumber = build;
    }
    return record;
}

OsVersionRecord GetOsVersionRecord() {
    utsname names{};
    if (::uname(&names) != 0) {
        return OsVersionRecord{};
    }
    return OsVersionRecordFromRelease(names.release);
}

}  // namespace kelvane
