#pragma once
// Polling for a condition that another thread or process makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace kelvane::test {

// Polls `condition` every 10 ms for at most `limit`; true once it holds.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kelvane::test
