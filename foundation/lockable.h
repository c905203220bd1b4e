#pragma once
// CLockable: the one recursive mutex of a shared object or collection.
//
// Lock waits for the mutex without any limit; its argument (callers pass 30000) is kept for the
// callers' sake and not used. The thread that holds the lock may take it again and must release it as
// many times, from the same thread. lock()/unlock() make every lockable usable with std::lock_guard
// and std::scoped_lock, which is the way to hold a lock across code that may throw.
//
// Copying a lockable copies nothing of its lock: the copy has a fresh, free mutex.

#include <mutex>

#include "platform/win_types.h"

namespace kelvane {

class CLockable {
  public:
    static constexpr DWORD kDefaultWait = 30000;

    CLockable() = default;
    CLockable(const CLockable&) {}
    CLockable& operator=(const CLockable&) { return *this; }

    void Lock(DWORD waitMilliseconds = kDefaultWait) const {
        static_cast<void>(waitMilliseconds);
        m_Mutex.lock();
    }
    void Unlock() const { m_Mutex.unlock(); }

    void lock() const { m_Mutex.lock(); }
    void unlock() const { m_Mutex.unlock(); }
    bool try_lock() const { return m_Mutex.try_lock(); }

  protected:
    ~CLockable() = default;

  private:
    mutable std::recursive_mutex m_Mutex;
};

}  // namespace kelvane
