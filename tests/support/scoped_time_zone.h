#pragma once
// Sets TZ for the life of the object; the zone's rules apply from the next local-time conversion.

#include <cstdlib>
#include <string>

namespace kelvane::test {

class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ"); old != nullptr) {
            m_Old = old;
            m_HadOld = true;
        }
        ::setenv("TZ", zone, 1);
    }
    ~ScopedZone() {
        if (m_HadOld) {
            ::setenv("TZ", m_Old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

  private:
    std::string m_Old;
    bool m_HadOld = false;
};

}  // namespace kelvane::test
