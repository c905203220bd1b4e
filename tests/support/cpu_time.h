#pragma once
// CPU time used so far, for tests that check that nothing keeps running.

#include <sys/resource.h>

namespace kelvane::test {

// `who`: RUSAGE_SELF (the whole process) or RUSAGE_THREAD (the calling thread). User and system
// time, in seconds.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace kelvane::test
