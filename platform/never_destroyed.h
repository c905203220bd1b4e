#pragma once
// NeverDestroyed<T>: a process-wide object that is built on first use and never destroyed, for the
// objects that threads of the thread pool may still use while the process runs its exit: a static
// destructor would free them under those threads' feet. Its storage stays reachable, so the leak
// checker does not count it.

#include <new>
#include <utility>

namespace kelvane {

template <class T>
class NeverDestroyed {
  public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(m_Storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    // Trivial on purpose: the object outlives the static destructors.
    ~NeverDestroyed() = default;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_Storage)); }

  private:
    alignas(T) unsigned char m_Storage[sizeof(T)];
};

}  // namespace kelvane
