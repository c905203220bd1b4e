#pragma once
// The system's version record, as the engine's platform described itself: a platform id, a major and
// a minor version number and a build number.
//
// Linux presents itself as a system of the NT family (platform id 2) whose version is the kernel's
// release "major.minor". A kernel older than 4 is reported as 4.0: version 3 of the NT family is the
// one the engine treats specially (it keeps its history table closed there), and no Linux system
// lacks what that rule was made for. Any thread; nothing throws.

#include <string_view>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OsVersionRecord {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD majorVersion = 4;
    DWORD minorVersion = 0;
    DWORD buildNumber = 0;
};

// The record of this machine.
OsVersionRecord GetOsVersionRecord();

// The record for a kernel release text such as "6.1.0-18-amd64"; a text that does not start with
// "major.minor" gives 4.0. The build number is the third number of the release, 0 when absent.
OsVersionRecord OsVersionRecordFromRelease(std::string_view release);

}  // namespace kelvane
