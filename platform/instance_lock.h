#pragma once
// A mutex shared by every process on one program folder: the file "<name>.lock" in the program folder,
// held with flock for as long as the object lives. One holder per program folder at a time; holders on
// different program folders do not meet. The lock ends with its holder, also when the process dies.

#include <memory>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

class InstanceLock {
  public:
    // Takes the lock without waiting. Null with `*error` ERROR_ALREADY_EXISTS when another holder has
    // it, or ERROR_ACCESS_DENIED when the file cannot be opened.
    static std::unique_ptr<InstanceLock> Acquire(const std::string& name, DWORD* error);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kelvane
