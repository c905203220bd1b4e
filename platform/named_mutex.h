#pragma once
// Named mutexes of this process: every CreateNamedMutex with the same name gives the same mutex. The
// mutex is recursive (its owner thread may take it again and must release it as often), may be tried
// without waiting, and may be kept by its owner for good: destroying it while it is held is allowed.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win_types.h"

namespace kelvane {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;

class NamedMutex {
  public:
    // Waits at most `timeoutMs` (0 tries, INFINITE waits without limit); true when the calling thread
    // now holds it.
    bool Wait(DWORD timeoutMs);
    // False when the calling thread does not hold it.
    bool Release();

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

// The mutex named `name`, made when it does not exist yet (then `*existed` is false). Anonymous
// mutexes (empty name) are always new. Any thread may call.
std::shared_ptr<NamedMutex> CreateNamedMutex(const std::string& name, bool* existed = nullptr);

}  // namespace kelvane
